#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "core/assets.h"

namespace velkor::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Bytes brotli(const Bytes& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    Bytes output(size);
    EXPECT_EQ(
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                              input.size(), input.data(), &size, output.data()),
        BROTLI_TRUE);
    output.resize(size);
    return output;
}

// Packed entries over storage the fixture owns (a list, so earlier entries never move).
class Fixture {
  public:
    // Stores `content` compressed, under `key`, claiming `stated_size` decompressed bytes.
    void add_raw(std::string key, Bytes stored, std::size_t stated_size) {
        auto& kept = storage_.emplace_back(Kept{std::move(key), std::move(stored)});
        entries_.push_back({kept.key, kept.stored, stated_size});
    }
    void add(std::string key, std::string_view content) {
        add_raw(std::move(key), brotli(bytes_of(content)), content.size());
    }
    [[nodiscard]] AssetTable table() const { return AssetTable{entries_}; }
    [[nodiscard]] const PackedAsset& entry(std::size_t i) const { return entries_.at(i); }

  private:
    struct Kept {
        std::string key;
        Bytes stored;
    };
    std::list<Kept> storage_;
    std::vector<PackedAsset> entries_;
};

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Fixture page_fixture() {
    Fixture page;
    page.add("/index.html", "<!doctype html><div id=\"root\"></div>");
    page.add("/about.html", "<p>about</p>");
    page.add("/docs/index.html", "<p>docs</p>");
    page.add("/assets/app.js", "export const answer = 42;");
    page.add("/assets/style.css", "body { margin: 0 }");
    page.add_raw("/broken.js", bytes_of("not brotli at all"), 10);
    page.add_raw("/broken", brotli(bytes_of("right bytes, wrong size")), 5);
    return page;
}

TEST(AssetLookup, FallsBackInTheDocumentedOrder) {
    const Fixture page = page_fixture();
    const AssetTable table = page.table();
    struct Case {
        std::string_view request;
        std::string_view served_key;
    };
    const auto cases = std::to_array<Case>({
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"assets/style.css", "/assets/style.css"},
        {"/about", "/about.html"},           // path + ".html"
        {"/docs", "/docs/index.html"},       // path + "/index.html"
        {"/docs/", "/index.html"},           // "docs/.html", "docs//index.html" miss
        {"/profiles/42", "/index.html"},     // an unknown path gets the markup
        {"//assets/app.js", "/index.html"},  // only one leading "/" is dropped
        {"/ASSETS/APP.JS", "/index.html"},   // keys are case-sensitive
        {"/broken.js", "/index.html"},       // damaged entries count as missing
        {"/broken", "/index.html"},          // ... also when only the size is wrong
    });
    for (const auto& test : cases) {
        const std::string_view served_key = test.served_key;
        SCOPED_TRACE(std::string{"request "} + std::string{test.request});
        const auto served = table.find(test.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->path, served_key);
        const auto& entry =
            *std::find_if(table.entries().begin(), table.entries().end(),
                          [&](const PackedAsset& e) { return e.path == served_key; });
        EXPECT_EQ(served->bytes, *decompress(entry));
        EXPECT_EQ(served->content_type, content_type_for(served_key));
    }
    EXPECT_EQ(text_of(table.find("/about")->bytes), "<p>about</p>");
    EXPECT_EQ(table.find("/assets/app.js")->content_type, "text/javascript");
}

TEST(AssetLookup, FailsWhenTheMarkupDocumentIsMissingOrDamaged) {
    Fixture without_markup;
    without_markup.add("/assets/app.js", "1");
    EXPECT_TRUE(without_markup.table().find("/assets/app.js").has_value());
    EXPECT_FALSE(without_markup.table().find("/").has_value());
    EXPECT_FALSE(without_markup.table().find("/unknown").has_value());

    Fixture damaged_markup;
    damaged_markup.add_raw("/index.html", bytes_of("garbage"), 7);
    EXPECT_FALSE(damaged_markup.table().find("").has_value());

    EXPECT_FALSE(AssetTable{{}}.find("/").has_value());
}

TEST(AssetDecompression, AcceptsOnlyOneWholeStreamOfTheStatedSize) {
    const Bytes content = bytes_of(std::string(5000, 'v') + "elkor");
    const Bytes stream = brotli(content);
    Bytes with_trailing_bytes = stream;
    with_trailing_bytes.push_back(0);
    const Bytes truncated(stream.begin(), stream.end() - 2);

    Fixture fixture;
    fixture.add_raw("/good", stream, content.size());
    fixture.add_raw("/stated-larger", stream, content.size() + 1);
    fixture.add_raw("/stated-smaller", stream, content.size() - 1);
    fixture.add_raw("/trailing-bytes", with_trailing_bytes, content.size());
    fixture.add_raw("/truncated", truncated, content.size());
    fixture.add_raw("/not-brotli", bytes_of("not brotli at all"), content.size());
    fixture.add_raw("/empty-stream", {}, 0);
    fixture.add_raw("/empty-file", brotli({}), 0);

    EXPECT_EQ(decompress(fixture.entry(0)), content);
    for (std::size_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE(fixture.entry(i).path);
        EXPECT_FALSE(decompress(fixture.entry(i)).has_value());
    }
    EXPECT_FALSE(decompress(fixture.entry(6)).has_value());
    EXPECT_EQ(decompress(fixture.entry(7)), Bytes{});
}

TEST(AssetContentTypes, FollowTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const auto cases = std::to_array<Case>({
        {"/index.html", "text/html"},
        {"/assets/index-C62cFmlh.js", "text/javascript"},
        {"/assets/index-D8-Ts4EI.css", "text/css"},
        {"/assets/velkor-logo-eozxRnbT.png", "image/png"},
        {"/assets/LOGO.PNG", "image/png"},
        {"/assets/icon.svg", "image/svg+xml"},
        {"/assets/inter-latin-400-normal.woff2", "font/woff2"},
        {"/assets/inter-latin-400-normal.woff", "font/woff"},
        {"/manifest.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/LICENSE", "application/octet-stream"},
        {"/assets.js/readme", "application/octet-stream"},
        {"", "application/octet-stream"},
    });
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(content_type_for(path), type) << path;
    }
}

std::filesystem::path dist_dir() { return VELKOR_DIST_DIR; }

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PackedPageAssets, HoldEveryFileOfThePageBuildAndDecompressToIt) {
    std::set<std::string> files_in_dist;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist_dir())) {
        if (entry.is_regular_file()) {
            files_in_dist.insert(
                "/" + std::filesystem::relative(entry.path(), dist_dir()).generic_string());
        }
    }
    std::set<std::string> packed_keys;
    for (const auto& asset : packed_page_assets()) {
        SCOPED_TRACE(asset.path);
        packed_keys.insert(std::string{asset.path});
        const auto bytes = decompress(asset);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), asset.size);
        EXPECT_EQ(*bytes, read_file(dist_dir() / std::string{asset.path.substr(1)}));
        EXPECT_LT(asset.brotli.size(), asset.size + 16);
    }
    EXPECT_EQ(packed_keys, files_in_dist);
    EXPECT_TRUE(packed_keys.contains("/index.html"));
}

TEST(PackedPageAssets, ServeTheMarkupForTheRootAndUnknownPaths) {
    const AssetTable table{packed_page_assets()};
    const Bytes markup = read_file(dist_dir() / "index.html");
    for (const std::string_view request : {"", "/", "/index", "/no/such/page"}) {
        const auto served = table.find(request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->path, "/index.html");
        EXPECT_EQ(served->content_type, "text/html");
        EXPECT_EQ(served->bytes, markup);
    }
}

}  // namespace
}  // namespace velkor::assets
