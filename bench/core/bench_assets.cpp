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
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/assets.h"

namespace {

using velkor::assets::AssetTable;
using velkor::assets::PackedAsset;
using Clock = std::chrono::steady_clock;

constexpr int runs = 301;

struct Timing {
    double median_ms;
    double p95_ms;
};

Timing time_serving(const AssetTable& table, std::string_view path, std::size_t expected_size) {
    std::vector<double> samples;
    samples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto served = table.find(path);
        const auto end = Clock::now();
        if (!served || served->bytes.size() != expected_size) {
            std::fprintf(stderr, "%.*s was not served whole\n", static_cast<int>(path.size()),
                         path.data());
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

void report(std::string_view label, const PackedAsset& asset, const Timing& timing) {
    std::printf("%-48.*s %9zu bytes (%8zu packed)  median %.3f ms  p95 %.3f ms\n",
                static_cast<int>(label.size()), label.data(), asset.size, asset.brotli.size(),
                timing.median_ms, timing.p95_ms);
}

std::vector<std::uint8_t> compress_like_the_build(const std::vector<std::uint8_t>& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    std::vector<std::uint8_t> output(size);
    if (BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                              input.data(), &size, output.data()) == BROTLI_FALSE) {
        std::fprintf(stderr, "compression failed\n");
        std::exit(1);
    }
    output.resize(size);
    return output;
}

void bench_packed_page() {
    const auto entries = velkor::assets::packed_page_assets();
    const auto largest = std::max_element(
        entries.begin(), entries.end(),
        [](const PackedAsset& a, const PackedAsset& b) { return a.size < b.size; });
    if (largest == entries.end()) {
        std::fprintf(stderr, "no packed assets\n");
        std::exit(1);
    }
    const AssetTable table{entries};
    report(largest->path, *largest, time_serving(table, largest->path, largest->size));
}

void bench_file(const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto packed = compress_like_the_build(bytes);
    const std::string key = "/bench";
    const PackedAsset entries[] = {{key, packed, bytes.size()}};
    const AssetTable table{entries};
    report(file, entries[0], time_serving(table, key, bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("lookup + decompression, %d runs each\n", runs);
    bench_packed_page();
    for (int i = 1; i < argc; ++i) bench_file(argv[i]);
    return 0;
}
