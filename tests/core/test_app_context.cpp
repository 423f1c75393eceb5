/*
 * Tests the application context built by make_app_context. It checks identity, package and build
 * settings, the one window description, the window icon, updater settings, version validation, and
 * creation on a separate thread. The asset table passed in is checked to come back by pointer, not
 * copied. Local helpers decode Base64 and read files, so the updater key can be compared byte for
 * byte with the key file in the source tree. The thread tests use global atomics written by the
 * maker function, and a scoped guard that shrinks the default pthread stack size.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/app_context.h"
#include "core/window_icon.h"

namespace velkor {
namespace {

// One asset entry with no data and size zero is enough for make_app_context.
const std::array<assets::PackedAsset, 1> no_files{{{"/index.html", {}, 0}}};

AppContext test_context() { return make_app_context(assets::AssetTable{no_files}); }

// Each test compares against the build's reported-version macro, not a literal, so the tests
// follow the version.
std::string expected_version() { return VELKOR_REPORTED_VERSION; }

TEST(AppContext, DescribesTheApplication) {
    const AppContext context = test_context();
    EXPECT_EQ(context.identity.product_name, "Velkor");
    EXPECT_EQ(context.identity.version, expected_version());
    EXPECT_EQ(app_version(), expected_version());
    EXPECT_EQ(context.identity.identifier, "com.velkor.app");

    EXPECT_EQ(context.package.name, "Velkor");
    EXPECT_EQ(context.package.version, expected_version());
    EXPECT_EQ(context.package.authors, "Velkor");
    EXPECT_EQ(context.package.description, "Fortnite statistics tracker");
    EXPECT_EQ(context.package.package_name, "velkor");

    EXPECT_FALSE(context.security.content_security_policy.has_value());
    EXPECT_FALSE(context.security.dev_content_security_policy.has_value());
    EXPECT_FALSE(context.security.freeze_prototype);
    EXPECT_FALSE(context.security.inject_global_api);

    EXPECT_EQ(context.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(context.build.frontend_dist, "../dist");
    EXPECT_EQ(context.build.icons, std::vector<std::string>{"icons/velkor-logo.png"});

    // The same data pointer shows the context refers to no_files itself instead of copying it.
    EXPECT_EQ(context.assets.entries().data(), no_files.data());
    // The commands field points at the shared page command table, not at a copy.
    EXPECT_EQ(context.commands, &permissions::page_command_table());
}

TEST(AppContext, HasOneFramelessMainWindow) {
    const AppContext context = test_context();
    ASSERT_EQ(context.windows.size(), 1U);
    const WindowDescription& w = context.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Velkor");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(980, 650));
    // No maximum size or start position is set; those fields are zero or empty, so they test
    // false.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.shadow);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focus && w.focusable);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.transparent);
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar || w.content_protected ||
                 w.visible_on_all_workspaces);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_FALSE(w.browser_extensions_enabled);
    EXPECT_TRUE(w.general_autofill_enabled);
    EXPECT_FALSE(w.devtools.has_value());
}

TEST(AppContext, CarriesTheWindowIcon) {
    const WindowIcon& icon = test_context().default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 32 by 32 pixels at four bytes each is 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096U);
    EXPECT_EQ(icon.rgba.data(), window_icon_rgba().data());
    // Not a blank image: some pixels are opaque, and some are not.
    bool opaque = false;
    bool transparent = false;
    // Starting at 3 and stepping by 4 visits the alpha byte of each RGBA pixel.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
        opaque = opaque || icon.rgba[i] == 255;
        transparent = transparent || icon.rgba[i] == 0;
    }
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(transparent);
}

// Each character adds six bits to the buffer, and whenever eight or more are pending the top eight
// come out as a byte. For example, "QQ==" gives 16 and then 16, which is 12 bits; the top eight,
// 1040 >> 4, are 65, so "A", and decoding stops at the first '='.
std::string base64_decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const auto value = alphabet.find(c);
        if (value == std::string_view::npos) {
            throw std::invalid_argument("not Base64");
        }
        // High bits pushed out of the 32-bit buffer are dropped, which is harmless because at most
        // 13 pending bits are ever read.
        buffer = (buffer << 6U) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> static_cast<unsigned>(bits)) & 0xffU);
        }
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppContext, UpdaterUsesHttpsAndTheCommittedMinisignKey) {
    const UpdaterSettings updater = test_context().updater;
    ASSERT_EQ(updater.endpoints.size(), 1U);
    EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(updater.endpoints[0].ends_with("/latest.json"));
    EXPECT_EQ(updater.endpoints[0].find('{'), std::string::npos);
    EXPECT_EQ(updater.windows_install_mode, "passive");

    // 152 Base64 characters decode to at most 114 bytes.
    ASSERT_EQ(updater.pubkey.size(), 152U);
    const std::string key_file = base64_decode(updater.pubkey);
    EXPECT_EQ(key_file, read_file(std::filesystem::path{VELKOR_SOURCE_DIR} / "keys/updater.pub"));

    // Two lines, each ending in a line feed: the comment naming the key id, then the key.
    ASSERT_TRUE(key_file.ends_with('\n'));
    const auto first_end = key_file.find('\n');
    const std::string comment = key_file.substr(0, first_end);
    // The key line sits between the first line feed and the final one, so its length is the total
    // minus the comment, minus two line feeds.
    const std::string key_line = key_file.substr(first_end + 1, key_file.size() - first_end - 2);
    EXPECT_EQ(key_line.find('\n'), std::string::npos);
    // 56 Base64 characters without padding decode to exactly 42 bytes.
    EXPECT_EQ(key_line.size(), 56U);
    const std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42U);  // "Ed", key id, Ed25519 public key
    EXPECT_EQ(key.substr(0, 2), "Ed");

    std::string key_id;  // printed as the little-endian number it is stored as
    // Bytes 2 to 9 hold the key id; walking from 9 down to 2 prints the most significant byte
    // first. The loop stops once i falls to 1, so the unsigned index never wraps.
    for (std::size_t i = 9; i >= 2; --i) {
        static constexpr std::string_view digits = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(key[i]);
        key_id += digits[byte >> 4U];
        key_id += digits[byte & 0x0fU];
    }
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + key_id);
}

TEST(AppVersion, AcceptsOnlySemanticVersions) {
    struct Case {
        std::string_view version;
        bool valid;
    };
    // Rejected are leading zeros, an empty pre-release or build, a numeric pre-release with a
    // leading zero, an empty identifier, a prefix, trailing space and a sign. A lone "0"
    // pre-release is accepted.
    const auto cases = std::to_array<Case>({
        {"0.1.4", true},
        {"10.20.30", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0-rc-1+build.7", true},
        {"1.0.0+20261215", true},
        {"1.0.0-0", true},
        {"", false},
        {"0.1", false},
        {"0.1.4.0", false},
        {"01.1.4", false},
        {"0.1.4-", false},
        {"0.1.4-01", false},
        {"0.1.4+", false},
        {"0.1.4-a..b", false},
        {"v0.1.4", false},
        {"0.1.4 ", false},
        {"0.-1.4", false},
    });
    for (const auto& [version, valid] : cases) {
        EXPECT_EQ(is_semantic_version(version), valid) << '"' << version << '"';
    }
}

// The maker writes these on the worker thread, and the test reads them afterwards; atomics keep
// that handover free of data races.
std::atomic<std::size_t> seen_stack_size{0};
std::atomic<bool> ran_on_caller_thread{true};
pthread_t caller_thread{};

// pthread_getattr_np gives the running thread's actual stack size, not a default.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

AppContext observing_maker(assets::AssetTable table) {
    seen_stack_size = own_stack_size();
    ran_on_caller_thread = pthread_equal(pthread_self(), caller_thread) != 0;
    return make_app_context(table);
}

// The test expects this logic_error to come back as a runtime_error whose message adds a prefix.
AppContext failing_maker(assets::AssetTable /*table*/) {
    throw std::logic_error("the version \"x\" is not a semantic version");
}

// Threads started without an explicit size get a small stack for this test, so only a thread
// that asks for its 8 MiB has them.
class SmallDefaultStacks {
  public:
    // The current defaults are saved first, then threads without an explicit size get 1 MiB.
    // Seeing 8 MiB then proves the creator asked for its own stack size.
    SmallDefaultStacks() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, std::size_t{1} << 20U);
        pthread_setattr_default_np(&small);
        pthread_attr_destroy(&small);
    }
    SmallDefaultStacks(const SmallDefaultStacks&) = delete;
    SmallDefaultStacks& operator=(const SmallDefaultStacks&) = delete;
    // Restoring the saved defaults keeps the smaller stacks from reaching later tests.
    ~SmallDefaultStacks() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

  private:
    pthread_attr_t saved_{};
};

TEST(AppContextThread, BuildsTheContextOnItsOwnThreadWithAnEightMebibyteStack) {
    const SmallDefaultStacks small_defaults;
    caller_thread = pthread_self();
    const AppContext context =
        create_app_context_on_own_thread(assets::AssetTable{no_files}, observing_maker);
    // 8 * 1024 * 1024 is 8388608 bytes.
    EXPECT_EQ(seen_stack_size.load(), std::size_t{8} * 1024 * 1024);
    EXPECT_FALSE(ran_on_caller_thread.load());
    EXPECT_EQ(context.windows.at(0).label, "main");

    // Called without a maker, the same function builds the real context.
    const AppContext real = create_app_context_on_own_thread(assets::AssetTable{no_files});
    EXPECT_EQ(real.identity.product_name, "Velkor");
}

TEST(AppContextThread, ReportsAFailedCreationWithItsDescription) {
    try {
        create_app_context_on_own_thread(assets::AssetTable{no_files}, failing_maker);
        // Reached only if nothing was thrown.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string{error.what()},
                  "cannot create the application context: the version \"x\" is not a semantic "
                  "version");
    }
}

// The project version in CMakeLists.txt is the one source; the page's package states the same.
TEST(AppVersion, ThePagePackageStatesTheProjectVersion) {
    // The version in package.json must match the project version macro exactly.
    const auto package =
        nlohmann::json::parse(read_file(std::filesystem::path{VELKOR_SOURCE_DIR} / "package.json"));
    EXPECT_EQ(package.at("version").get<std::string>(), VELKOR_PROJECT_VERSION);
    EXPECT_TRUE(is_semantic_version(app_version()));
}

}  // namespace
}  // namespace velkor
