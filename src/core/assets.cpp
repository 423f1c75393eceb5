#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace velkor::assets {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::string_view markup_document = "index.html";

// Keys are stored with their leading "/", so every candidate is compared in that form.
const PackedAsset* entry_for(std::span<const PackedAsset> entries, std::string_view relative) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PackedAsset& entry) {
        return entry.path.size() == relative.size() + 1 && entry.path.front() == '/' &&
               entry.path.substr(1) == relative;
    });
    return found == entries.end() ? nullptr : &*found;
}

// The table keys tried for a request, in order, without their leading "/".
std::array<std::string, 4> candidates_for(std::string_view request_path) {
    if (request_path.starts_with('/')) {
        request_path.remove_prefix(1);
    }
    std::string path{request_path.empty() ? markup_document : request_path};
    return {path, path + ".html", path + "/index.html", std::string{markup_document}};
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char expected, char actual) {
                          const auto lower = actual >= 'A' && actual <= 'Z'
                                                 ? static_cast<char>(actual - 'A' + 'a')
                                                 : actual;
                          return expected == lower;
                      });
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

// Bare media types: the web view is handed them as they are, and the page's text files are
// UTF-8 by their own declaration (the markup's meta element) or by default (modules, CSS).
constexpr std::array extension_types{
    ExtensionType{".html", "text/html"},
    ExtensionType{".htm", "text/html"},
    ExtensionType{".js", "text/javascript"},
    ExtensionType{".mjs", "text/javascript"},
    ExtensionType{".css", "text/css"},
    ExtensionType{".json", "application/json"},
    ExtensionType{".map", "application/json"},
    ExtensionType{".webmanifest", "application/manifest+json"},
    ExtensionType{".png", "image/png"},
    ExtensionType{".jpg", "image/jpeg"},
    ExtensionType{".jpeg", "image/jpeg"},
    ExtensionType{".gif", "image/gif"},
    ExtensionType{".webp", "image/webp"},
    ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".ico", "image/x-icon"},
    ExtensionType{".woff2", "font/woff2"},
    ExtensionType{".woff", "font/woff"},
    ExtensionType{".ttf", "font/ttf"},
    ExtensionType{".otf", "font/otf"},
    ExtensionType{".txt", "text/plain"},
    ExtensionType{".wasm", "application/wasm"},
};

}  // namespace

std::optional<ServedAsset> AssetTable::find(std::string_view request_path) const {
    for (auto& candidate : candidates_for(request_path)) {
        const PackedAsset* entry = entry_for(entries_, candidate);
        if (entry == nullptr) {
            continue;
        }
        auto bytes = decompress(*entry);
        if (!bytes) {
            continue;  // a damaged entry counts as missing
        }
        return ServedAsset{std::string{entry->path}, content_type_for(entry->path),
                           std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [extension, type] : extension_types) {
        if (ends_with_ignoring_case(name, extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> decompress(const PackedAsset& asset) {
    const Decoder decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
    if (!decoder) {
        return std::nullopt;
    }

    std::vector<std::uint8_t> bytes(asset.size);
    std::size_t available_in = asset.brotli.size();
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t available_out = bytes.size();
    std::uint8_t* next_out = bytes.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Anything but one whole stream that fills the buffer exactly is damage: a stream that
    // wants more room, stops early, or is followed by stray bytes.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace velkor::assets
