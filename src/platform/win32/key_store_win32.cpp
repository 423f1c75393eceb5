// The key on Windows: a generic credential of the current user in the Credential Manager, kept
// on this computer only (never the roaming kind), named after the program.

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <algorithm>
#include <string>

#include "platform/key_store.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"

namespace velkor::platform {
namespace {

// These traits let UniqueHandle give a credential from CredReadW back with CredFree on every path.
struct CredentialTraits {
    using Handle = PCREDENTIALW;
    static Handle empty() { return nullptr; }
    static bool valid(Handle credential) { return credential != nullptr; }
    static void close(Handle credential) { CredFree(credential); }
};
using Credential = win32::UniqueHandle<CredentialTraits>;

// Widened once and kept, so its c_str stays valid for every credential call that takes it.
const Utf16String& target_name() {
    static const Utf16String name = widen(key_target);
    return name;
}

class CredentialManagerKeyStore final : public KeyStore {
  public:
    // Windows has no keyring to ask about, so callers get not_applicable.
    KeyringState keyring_state() override { return KeyringState::not_applicable; }

    std::optional<KeptKey> read() override {
        PCREDENTIALW found = nullptr;
        // A missing credential and any other failure both mean no key.
        if (CredReadW(target_name().c_str(), CRED_TYPE_GENERIC, 0, &found) == FALSE) {
            return std::nullopt;
        }
        const Credential credential(found);
        const auto* blob = credential.get()->CredentialBlob;
        const auto size = credential.get()->CredentialBlobSize;
        // A credential with no blob, or an empty one, reads as no key.
        if (blob == nullptr || size == 0) {
            return std::nullopt;
        }
        // The blob's bytes are taken unchanged as the key, the same bytes that store wrote from
        // the string.
        return KeptKey{.key = std::string(reinterpret_cast<const char*>(blob), size),
                       .place = KeyPlace::credential_manager};
    }

    // allow_private_file plays no part here: there is no file fallback, and a failed write throws.
    KeyPlace store(const std::string& key, bool /*allow_private_file*/) override {
        // The key is copied so its buffer can be given to CredWriteW as non-const and wiped
        // afterwards.
        std::string blob = key;
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target_name().c_str());
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        static const Utf16String user = widen("fortnite-api.com");
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        const BOOL written = CredWriteW(&credential, 0);
        // The copy is wiped whether or not the write succeeded, before any throw.
        std::fill(blob.begin(), blob.end(), '\0');
        if (written == FALSE) {
            throw KeyStoreError(
                "Le Gestionnaire d’identification de Windows n’a pas pu garder la clé.");
        }
        return KeyPlace::credential_manager;
    }

    void forget() override {
        // A credential that was never there counts as forgotten.
        if (CredDeleteW(target_name().c_str(), CRED_TYPE_GENERIC, 0) == FALSE &&
            GetLastError() != ERROR_NOT_FOUND) {
            throw KeyStoreError(
                "Le Gestionnaire d’identification de Windows n’a pas pu effacer la clé.");
        }
    }
};

}  // namespace

// options are unused, since neither a time bound nor a data folder applies to the Credential
// Manager.
std::unique_ptr<KeyStore> make_key_store(const KeyStoreOptions& /*options*/) {
    return std::make_unique<CredentialManagerKeyStore>();
}

}  // namespace velkor::platform
