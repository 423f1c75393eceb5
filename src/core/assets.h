#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::assets {

// One file of the page as stored in the executable: Brotli-compressed bytes.
struct PackedAsset {
    std::string_view path;  // "/index.html", "/assets/index-XXXX.js", ...
    std::span<const std::uint8_t> brotli;
    std::size_t size;  // bytes once decompressed
};

// What a request for a page path is answered with.
struct ServedAsset {
    std::string path;  // the table key that answered
    std::string_view content_type;
    std::vector<std::uint8_t> bytes;  // freshly decompressed for this request
};

// The page's files, looked up the way the web view asks for them: an empty path is
// "index.html", one leading "/" is dropped, then path, path + ".html", path + "/index.html"
// and finally "index.html" are tried, so any unknown path gets the markup document.
// An entry whose bytes do not decompress counts as missing: the lookup goes on with the next
// candidate, and fails only when even "index.html" is missing or damaged.
class AssetTable {
  public:
    explicit AssetTable(std::span<const PackedAsset> entries) : entries_(entries) {}

    [[nodiscard]] std::optional<ServedAsset> find(std::string_view request_path) const;
    [[nodiscard]] std::span<const PackedAsset> entries() const { return entries_; }

  private:
    std::span<const PackedAsset> entries_;
};

// The media type a file is served with, from its extension (case does not matter): a bare
// type without parameters, "application/octet-stream" for an unknown extension.
std::string_view content_type_for(std::string_view path);

// Decompresses one entry into a fresh buffer; nothing when the stored bytes are not exactly one
// valid Brotli stream of the stated size.
std::optional<std::vector<std::uint8_t>> decompress(const PackedAsset& asset);

// The page packed into this executable at build time (defined in generated code).
std::span<const PackedAsset> packed_page_assets();

}  // namespace velkor::assets
