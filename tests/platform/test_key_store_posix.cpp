// The key in a real Secret Service: gnome-keyring-daemon on a private D-Bus session bus started
// by the test, unlocked there (or left locked), with a home of its own. Each test case runs in
// a process of its own (libsecret keeps its connection for the life of the process).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkor::platform::KeyPlace;
using velkor::platform::KeyringState;
using velkor::platform::KeyStoreError;
using velkor::test::ChildProcess;

constexpr const char* the_key = "fa-keyring-key-9Q7Z";

// The standard output of a command line built from the test's own words.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    std::array<char, 256> chunk{};
    while (const auto count = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        text.append(chunk.data(), count);
    }
    ::pclose(pipe);
    return text;
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Whether the Secret Service's name has an owner, asked without starting one.
bool secret_service_named() {
    return output_of(
               "gdbus call --session --dest org.freedesktop.DBus --object-path "
               "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
               "org.freedesktop.secrets 2>/dev/null")
               .find("true") != std::string::npos;
}

bool wait_for_name_owner() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (secret_service_named()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A session of the test's own: a bus, a home, runtime and data folders, and a keyring that is
// unlocked by the test or, when `unlocked` is false, started by the bus on demand and locked.
class PrivateSession {
  public:
    explicit PrivateSession(bool unlocked) {
        for (const char* folder : {"home", "data", "run"}) {
            fs::create_directories(root_ / folder);
            fs::permissions(root_ / folder, fs::perms::owner_all);
        }
        bus_ = std::make_unique<ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1",
                                     "--address=unix:path=" + (root_ / "run/bus").string()},
            std::map<std::string, std::string>{});
        const auto address = bus_->wait_line("unix:", 20s);
        if (!address) {
            throw std::runtime_error("the session bus did not start: " + bus_->errors());
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        unsetenv("DISPLAY");
        if (unlocked) {
            // The password on its standard input; exec, so that the child is the keyring
            // itself and ends with the test.
            velkor::test::write_file(root_ / "password", "session-password");
            keyring_ = std::make_unique<ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{
                    "-c",
                    "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                        (root_ / "password").string() + "'"},
                std::map<std::string, std::string>{});
            // Asked before it holds its name, the bus would start a second, locked keyring.
            if (!wait_for_name_owner()) {
                throw std::runtime_error("the keyring did not start: " + keyring_->errors());
            }
        }
    }

    [[nodiscard]] fs::path data_folder() const { return root_ / "data/com.velkor.app"; }

  private:
    velkor::test::TempDir root_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> keyring_;
};

std::unique_ptr<velkor::platform::KeyStore> key_store(const PrivateSession& session) {
    return velkor::platform::make_key_store(
        {.data_folder = session.data_folder().string(), .time_bound = 3s});
}

// The keyring takes its name on the bus a moment after it starts.
bool wait_for_keyring(velkor::platform::KeyStore& store) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (store.keyring_state() == KeyringState::available) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string looked_up_by_secret_tool() {
    return output_of("secret-tool lookup target com.velkor.app/fortnite-api.com 2>/dev/null");
}

TEST(KeyStoreSecretService, KeepsTheKeyInTheUnlockedKeyringAndForgetsIt) {
    const PrivateSession session(true);
    auto store = key_store(session);
    ASSERT_TRUE(wait_for_keyring(*store));
    EXPECT_FALSE(store->read().has_value());

    EXPECT_EQ(store->store(the_key, false), KeyPlace::keyring);
    // Another program of the session sees the item: it is the Secret Service's, not ours.
    EXPECT_EQ(looked_up_by_secret_tool(), the_key);
    EXPECT_FALSE(fs::exists(session.data_folder() / "fortnite-api.key"));
    const auto kept = key_store(session)->read();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->key, the_key);
    EXPECT_EQ(kept->place, KeyPlace::keyring);

    store->forget();
    EXPECT_EQ(looked_up_by_secret_tool(), "");
    EXPECT_FALSE(store->read().has_value());
}

// A key once kept in the file moves into the keyring when one answers, and the file goes.
TEST(KeyStoreSecretService, AKeyringFoundLaterTakesTheKeyOutOfTheFile) {
    const PrivateSession session(true);
    auto store = key_store(session);
    ASSERT_TRUE(wait_for_keyring(*store));
    fs::create_directories(session.data_folder());
    {
        velkor::test::write_file(session.data_folder() / "fortnite-api.key", "old-file-key");
        fs::permissions(session.data_folder() / "fortnite-api.key",
                        fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(store->read()->place, KeyPlace::private_file);
    EXPECT_EQ(store->store(the_key, true), KeyPlace::keyring);
    EXPECT_FALSE(fs::exists(session.data_folder() / "fortnite-api.key"));
    EXPECT_EQ(store->read()->key, the_key);
    store->forget();
}

// Nobody unlocked the keyring the bus starts on demand: it cannot take the key, and the store
// says so within its bound. The file is used only with consent, private in a private folder.
TEST(KeyStoreSecretService, ALockedKeyringLeadsToTheFileOnlyWithConsent) {
    const PrivateSession session(false);
    auto store = key_store(session);
    EXPECT_EQ(store->keyring_state(), KeyringState::unavailable);
    try {
        store->store(the_key, false);
        ADD_FAILURE() << "stored without a keyring or consent";
    } catch (const KeyStoreError& error) {
        EXPECT_EQ(std::string(error.what()), velkor::platform::no_keyring_message);
    }
    EXPECT_FALSE(fs::exists(session.data_folder() / "fortnite-api.key"));

    EXPECT_EQ(store->store(the_key, true), KeyPlace::private_file);
    EXPECT_EQ(mode_of(session.data_folder()), 0700U);
    EXPECT_EQ(mode_of(session.data_folder() / "fortnite-api.key"), 0600U);
    const auto kept = store->read();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->key, the_key);
    EXPECT_EQ(kept->place, KeyPlace::private_file);
    store->forget();
    EXPECT_FALSE(fs::exists(session.data_folder() / "fortnite-api.key"));
}

// A key file that others may read, or that is a link, is not taken for the player's.
TEST(KeyStoreSecretService, AFileOthersCouldReadOrALinkIsNotTheKey) {
    const PrivateSession session(false);
    auto store = key_store(session);
    fs::create_directories(session.data_folder());
    const auto file = session.data_folder() / "fortnite-api.key";
    velkor::test::write_file(file, "readable-by-all");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_FALSE(store->read().has_value());
    fs::remove(file);
    const auto elsewhere = session.data_folder().parent_path() / "elsewhere.key";
    velkor::test::write_file(elsewhere, "linked-key-0000");
    fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(store->read().has_value());
}

}  // namespace
