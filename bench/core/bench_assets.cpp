// How long serving the largest packed page file takes: lookup plus Brotli decompression into a
// fresh buffer, as the web view's every request for it costs.
//
//   cmake --build build-<you> --target bench_assets && build-<you>/bench/core/bench_assets
//   build-<you>/bench/core/bench_assets some/file.js other/image.png   # also these files,
//                                                                     # packed at quality 11
//
// Prints the median and the 95th percentile over many runs, in milliseconds.

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assets.h"

namespace {

using velkor::assets::AssetTable;
using velkor::assets::PackedAsset;
using Clock = std::chrono::steady_clock;

// An odd count gives a single median sample: of 301 sorted samples, index 150 is the median and
// index 285 (301*95/100) is the 95th percentile.
constexpr int runs = 301;

struct Timing {
    double median_ms;
    double p95_ms;
};

// Only table.find is timed. The size check runs after the end time is taken, and a missing or
// short result throws instead of being counted.
Timing time_serving(const AssetTable& table, std::string_view path, std::size_t expected_size) {
    std::vector<double> samples;
    samples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto served = table.find(path);
        const auto end = Clock::now();
        if (!served || served->bytes.size() != expected_size) {
            throw std::runtime_error(std::string{path} + " was not served whole");
        }
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

void report(std::string_view label, const PackedAsset& asset, const Timing& timing) {
    std::cout << std::left << std::setw(44) << label << std::right << std::setw(9) << asset.size
              << " bytes (" << std::setw(7) << asset.brotli.size() << " packed)  median "
              << std::fixed << std::setprecision(3) << timing.median_ms << " ms  p95 "
              << timing.p95_ms << " ms\n";
}

// Packs at quality 11 with the default window and generic mode. The buffer starts at the encoder's
// worst-case bound plus 16 spare bytes.
std::vector<std::uint8_t> compress_like_the_build(const std::vector<std::uint8_t>& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    std::vector<std::uint8_t> output(size);
    if (BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                              input.data(), &size, output.data()) == BROTLI_FALSE) {
        throw std::runtime_error("compression failed");
    }
    // BrotliEncoderCompress writes the real compressed length back into size, and the buffer is
    // cut down to it.
    output.resize(size);
    return output;
}

void bench_packed_page() {
    const auto entries = velkor::assets::packed_page_assets();
    // Compares unpacked sizes, so the asset chosen is the largest after decompression, not the
    // largest packed.
    const auto largest = std::max_element(
        entries.begin(), entries.end(),
        [](const PackedAsset& a, const PackedAsset& b) { return a.size < b.size; });
    if (largest == entries.end()) {
        throw std::runtime_error("no packed assets");
    }
    const AssetTable table{entries};
    report(largest->path, *largest, time_serving(table, largest->path, largest->size));
}

void bench_file(const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto packed = compress_like_the_build(bytes);
    // Each file is placed alone in a one-entry table under the same key, so every run measures
    // just that file.
    const std::string key = "/bench";
    const std::array entries{PackedAsset{key, packed, bytes.size()}};
    const AssetTable table{entries};
    report(file, entries[0], time_serving(table, key, bytes.size()));
}

}  // namespace

// Any exception, whether from an empty asset list, a failed compression or a short serve, ends the
// run with its message and status 1.
int main(int argc, char** argv) {
    try {
        std::cout << "lookup + decompression, " << runs << " runs each\n";
        bench_packed_page();
        for (int i = 1; i < argc; ++i) {
            bench_file(argv[i]);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_assets: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
