// The answer to a request on the application's own scheme, the same on every back end.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/content_security_policy.h"
#include "shell/asset_response.h"

namespace velkor::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses the text with Brotli at default quality, window and mode so that table entries hold
// the packed form the response code unpacks. A failed compression is reported as a test failure,
// not thrown. The buffer is cut to the length the encoder wrote.
Bytes brotli(std::string_view text) {
    // Sets the capacity from the encoder's own bound for this input length, plus 16 bytes of
    // slack. The encoder reads `size` as the capacity and overwrites it with the number of bytes
    // written.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    Bytes output(size);
    EXPECT_EQ(BrotliEncoderCompress(
                  BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, output.data()),
              BROTLI_TRUE);
    output.resize(size);
    return output;
}

constexpr std::string_view markup = "<!doctype html><div id=root></div>";
constexpr std::string_view script = "console.log(1)";

// The function-local static compresses once per process, so repeated calls return the same bytes
// without packing again.
const Bytes& packed_markup() {
    static const Bytes bytes = brotli(markup);
    return bytes;
}
const Bytes& packed_script() {
    static const Bytes bytes = brotli(script);
    return bytes;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Case {
    std::string_view url;
    int status;
    std::string_view body;  // when found
};

TEST(AssetResponse, TheOwnOriginGetsItsFilesAnythingElseA404AndEveryAnswerThePolicy) {
    // Each entry gives a path, its packed bytes and the length of the unpacked text.
    const std::vector<assets::PackedAsset> entries{
        {"/index.html", packed_markup(), markup.size()},
        {"/assets/app.js", packed_script(), script.size()},
    };
    const assets::AssetTable table(entries);
    const Case cases[] = {
        {"velkor://localhost/", 200, markup},
        {"velkor://localhost/assets/app.js", 200, script},
        {"velkor://localhost/assets/app.js?v=2#top", 200, script},
        {"VELKOR://LocalHost/assets/app.js", 200, script},
        // Unknown paths get the markup document, as the page's router expects.
        {"velkor://localhost/settings", 200, markup},
        {"velkor://localhost", 200, markup},
        {"velkor://other/", 404, ""},
        {"velkor://localhost:8080/", 404, ""},
        {"velkor://user@localhost/", 404, ""},
        {"https://localhost/", 404, ""},
        {"http://localhost:1420/", 404, ""},
        {"velkor:localhost/", 404, ""},
        {"", 404, ""},
    };
    // Every answer must carry the same policy text, 404s included, so the policy is fetched once
    // and compared in each case.
    const std::string policy = csp::page_content_security_policy();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        const AssetResponse answer = answer_asset_request(table, c.url);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.content_security_policy, policy);
        if (c.status == 200) {
            EXPECT_EQ(text_of(answer.body), c.body);
            // Paths that fall back to the markup document, such as /settings, must also report
            // text/html. The script's type comes from the same lookup the response uses.
            EXPECT_EQ(answer.content_type,
                      c.body == markup ? "text/html" : assets::content_type_for("app.js"));
        } else {
            EXPECT_TRUE(answer.body.empty());
        }
    }
}

TEST(AssetResponse, ADamagedMarkupDocumentIsA404NotAnEmptyPage) {
    // These three bytes are not a Brotli stream, yet the entry still declares the full markup
    // length. Unpacking must therefore fail, and the test checks that the answer is a 404 rather
    // than a 200 with an empty or short body.
    const Bytes damaged{0x00, 0x01, 0x02};
    const std::vector<assets::PackedAsset> entries{{"/index.html", damaged, markup.size()}};
    const AssetResponse answer =
        answer_asset_request(assets::AssetTable(entries), "velkor://localhost/");
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.body.empty());
}

}  // namespace
}  // namespace velkor::shell
