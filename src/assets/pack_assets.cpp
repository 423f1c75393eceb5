// Build-time packer: compresses every file of the page's build output with Brotli and writes a
// C++ source that defines velkor::assets::packed_page_assets().
//
//   velkor_pack_assets <dist folder> <generated source> <cache folder>
//
// The page's build names its files after their content, so the build runs this on every build.
// Compressing at quality 11 takes seconds for the larger files; compressed bytes are kept in the
// cache folder under a digest of the input, so only changed files are compressed again. The
// generated source is rewritten only when its text changes, so an unchanged page recompiles
// nothing.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int brotli_quality = 11;

struct PageFile {
    std::string key;  // "/index.html", "/assets/index-XXXX.js", ...
    fs::path source;
};

struct PackedFile {
    std::string key;
    std::size_t size = 0;
    Bytes brotli;
};

class PackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw PackError("cannot read " + path.string());
    }
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw PackError("cannot read " + path.string());
    }
    return bytes;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary file and a rename, so a build stopped halfway never leaves a
// truncated file behind for the next one to trust.
void write_file_atomically(const fs::path& path, std::span<const char> bytes) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            throw PackError("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, path);
}

std::vector<PageFile> page_files(const fs::path& dist) {
    std::vector<PageFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(), entry.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
    return files;
}

bool has_extension(std::string_view key, std::initializer_list<std::string_view> extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view extension) { return key.ends_with(extension); });
}

BrotliEncoderMode mode_for(std::string_view key) {
    if (has_extension(key, {".woff", ".woff2", ".ttf", ".otf"})) {
        return BROTLI_MODE_FONT;
    }
    if (has_extension(key, {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})) {
        return BROTLI_MODE_TEXT;
    }
    return BROTLI_MODE_GENERIC;
}

Bytes compress(std::span<const std::uint8_t> input, BrotliEncoderMode mode) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        size = input.size() + 1024;  // the bound is unknown only for huge inputs
    }
    Bytes output(size);
    if (BrotliEncoderCompress(brotli_quality, BROTLI_DEFAULT_WINDOW, mode, input.size(),
                              input.data(), &size, output.data()) == BROTLI_FALSE) {
        throw PackError("Brotli compression failed");
    }
    output.resize(size);
    return output;
}

bool round_trips(std::span<const std::uint8_t> compressed, std::span<const std::uint8_t> input) {
    Bytes output(input.size());
    std::size_t size = output.size();
    return BrotliDecoderDecompress(compressed.size(), compressed.data(), &size, output.data()) ==
               BROTLI_DECODER_RESULT_SUCCESS &&
           size == input.size() && std::equal(output.begin(), output.end(), input.begin());
}

std::string hex(std::span<const unsigned char> bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4U];
        text += digits[byte & 0x0fU];
    }
    return text;
}

// Cache entries are named after the input's digest and the encoder settings, never after the
// file name, which changes with every page build.
std::string cache_name(std::span<const std::uint8_t> input, BrotliEncoderMode mode) {
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), input.data(), input.size(), nullptr, 0);
    return hex(digest) + "-q" + std::to_string(brotli_quality) + "-m" +
           std::to_string(static_cast<int>(mode)) + ".br";
}

class CompressionCache {
  public:
    explicit CompressionCache(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
    }

    Bytes compressed(std::span<const std::uint8_t> input, BrotliEncoderMode mode) {
        const std::string name = cache_name(input, mode);
        used_.insert(name);
        const fs::path path = folder_ / name;
        if (fs::exists(path)) {
            Bytes cached = read_file(path);
            if (round_trips(cached, input)) {
                return cached;
            }
        }
        Bytes fresh = compress(input, mode);
        if (!round_trips(fresh, input)) {
            throw PackError("Brotli output does not decode back");
        }
        write_file_atomically(path, {reinterpret_cast<const char*>(fresh.data()), fresh.size()});
        return fresh;
    }

    // Drops what no current file uses, so the folder does not grow with every page build.
    void remove_unused() const {
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (!used_.contains(entry.path().filename().string())) {
                std::error_code ignored;
                fs::remove(entry.path(), ignored);
            }
        }
    }

  private:
    fs::path folder_;
    std::set<std::string> used_;
};

// Escapes bytes for a narrow string literal. Octal escapes always take three digits, so a digit
// that follows one is never read as part of it.
std::string escaped(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
            text += static_cast<char>(byte);
        } else {
            text += '\\';
            text += static_cast<char>('0' + ((byte >> 6U) & 7U));
            text += static_cast<char>('0' + ((byte >> 3U) & 7U));
            text += static_cast<char>('0' + (byte & 7U));
        }
    }
    return text;
}

std::string escaped(std::string_view text) {
    return escaped({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One narrow string literal per file, split over lines: GCC reads a long literal far faster
// than a brace list of numbers.
void write_literal(std::ostream& out, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t bytes_per_line = 40;
    std::size_t start = 0;
    do {  // an empty file still needs its one (empty) literal
        const auto line = bytes.subspan(start, std::min(bytes_per_line, bytes.size() - start));
        out << "    \"" << escaped(line) << "\"\n";
        start += line.size();
    } while (start < bytes.size());
}

std::string generated_source(const std::vector<PackedFile>& files) {
    std::ostringstream out;
    out << "// Generated at build time by velkor_pack_assets from the page's build output.\n"
           "// Do not edit.\n\n"
           "#include <cstdint>\n#include <span>\n\n#include \"core/assets.h\"\n\n"
           "namespace velkor::assets {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        out << "// " << file.key << ": " << file.size << " bytes, " << file.brotli.size()
            << " compressed\n";
        // One element more than the bytes, for the literal's terminating zero.
        out << "constexpr std::uint8_t file_" << i << "[" << file.brotli.size() + 1 << "] =\n";
        write_literal(out, file.brotli);
        out << "    ;\n\n";
    }
    out << "constexpr PackedAsset packed[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        out << "    {\"" << escaped(file.key) << "\", std::span<const std::uint8_t>{file_" << i
            << ", " << file.brotli.size() << "}, " << file.size << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const PackedAsset> packed_page_assets() { return packed; }\n\n"
           "}  // namespace velkor::assets\n";
    return out.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
    if (read_text(path) == text) {
        return;
    }
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    write_file_atomically(path, {text.data(), text.size()});
}

void pack(const fs::path& dist, const fs::path& output, const fs::path& cache_folder) {
    if (!fs::is_regular_file(dist / "index.html")) {
        throw PackError((dist / "index.html").string() +
                        " is missing: run `npm run build` first to build the page");
    }
    CompressionCache cache{cache_folder};
    std::vector<PackedFile> packed;
    for (const auto& file : page_files(dist)) {
        const Bytes input = read_file(file.source);
        packed.push_back({file.key, input.size(), cache.compressed(input, mode_for(file.key))});
    }
    cache.remove_unused();
    write_if_changed(output, generated_source(packed));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: velkor_pack_assets <dist folder> <generated source> <cache folder>\n";
        return 2;
    }
    try {
        if (sodium_init() < 0) {
            throw PackError("libsodium could not be initialised");
        }
        pack(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::cerr << "velkor_pack_assets: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
