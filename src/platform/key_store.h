#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Where the player's fortnite-api.com key is kept: the system's own store of secrets (the
// Credential Manager on Windows, the Secret Service on Linux) or, on Linux and only when the
// player accepts it, a file only they can read in Velkor's private data folder.
// posix/key_store_posix.cpp, win32/key_store_win32.cpp.
namespace velkor::platform {

enum class KeyPlace { credential_manager, keyring, private_file };
enum class KeyringState { available, unavailable, not_applicable };

// The bridge's words for a place.
constexpr std::string_view key_place_word(KeyPlace place) {
    switch (place) {
        case KeyPlace::credential_manager:
            return "credential-manager";
        case KeyPlace::keyring:
            return "keyring";
        case KeyPlace::private_file:
            break;
    }
    return "private-file";
}

constexpr std::string_view keyring_state_word(KeyringState state) {
    switch (state) {
        case KeyringState::available:
            return "available";
        case KeyringState::unavailable:
            return "unavailable";
        case KeyringState::not_applicable:
            break;
    }
    return "not-applicable";
}

// The name the key goes by in the system's store.
inline constexpr std::string_view key_target = "com.velkor.app/fortnite-api.com";
// The private file's name inside the data folder.
inline constexpr std::string_view key_file_name = "fortnite-api.key";

inline constexpr std::string_view no_keyring_message =
    "Aucun trousseau n’est disponible dans cette session.";

// A failure to keep or forget the key, in French, for the player; never holds the key.
class KeyStoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct KeptKey {
    std::string key;
    KeyPlace place = KeyPlace::private_file;
};

// Every call may block on the system (a D-Bus peer, a locked keyring): never call it on the
// main thread. Each one gives up after the store's time bound.
class KeyStore {
  public:
    virtual ~KeyStore() = default;
    KeyStore() = default;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Whether the system's store answers; not_applicable where it always does (Windows).
    virtual KeyringState keyring_state() = 0;
    // The kept key and its place, or nothing.
    virtual std::optional<KeptKey> read() = 0;
    // Keeps `key` in the system's store; where there is none, in the private file when
    // `allow_private_file`, otherwise KeyStoreError(no_keyring_message). A key kept in one place
    // is removed from the other. Returns where it went.
    virtual KeyPlace store(const std::string& key, bool allow_private_file) = 0;
    // Removes the key from every place it may be in.
    virtual void forget() = 0;
};

struct KeyStoreOptions {
    std::string data_folder;  // Velkor's private data folder (UTF-8)
    // How long one call to the system's store may take before it counts as absent.
    std::chrono::milliseconds time_bound{5'000};
};

std::unique_ptr<KeyStore> make_key_store(const KeyStoreOptions& options);

}  // namespace velkor::platform
