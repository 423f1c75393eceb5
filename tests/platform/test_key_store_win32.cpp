// The key in the Credential Manager: a generic credential of this user, kept on this computer
// only, under Velkor's name; read back through Windows' own functions.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <string>

#include "platform/key_store.h"

namespace {

using velkor::platform::KeyPlace;
using velkor::platform::KeyringState;

constexpr const char* the_key = "fa-credential-key-4XQ2";
constexpr const wchar_t* target = L"com.velkor.app/fortnite-api.com";

TEST(KeyStoreCredentialManager, KeepsTheKeyAsALocalGenericCredentialAndForgetsIt) {
    auto store = velkor::platform::make_key_store({});
    store->forget();
    EXPECT_EQ(store->keyring_state(), KeyringState::not_applicable);
    EXPECT_FALSE(store->read().has_value());

    EXPECT_EQ(store->store(the_key, false), KeyPlace::credential_manager);
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(target, CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                          credential->CredentialBlobSize),
              the_key);
    CredFree(credential);

    const auto kept = velkor::platform::make_key_store({})->read();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->key, the_key);
    EXPECT_EQ(kept->place, KeyPlace::credential_manager);

    EXPECT_EQ(store->store("fa-second-key-0000", false), KeyPlace::credential_manager);
    EXPECT_EQ(store->read()->key, "fa-second-key-0000");
    store->forget();
    EXPECT_FALSE(store->read().has_value());
    EXPECT_FALSE(CredReadW(target, CRED_TYPE_GENERIC, 0, &credential));
    // Forgetting what is not there is no failure.
    store->forget();
}

}  // namespace
