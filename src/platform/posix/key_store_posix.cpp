// The key on Linux: the Secret Service through libsecret, each call on a thread of its own and
// given up after the time bound (a locked keyring or a peer that never answers must not hold
// the settings); else, with the player's consent, a file only they can read.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/unique_fd.h"
#include "platform/key_store.h"
#include "platform/private_folder.h"

namespace velkor::platform {
namespace {

// A file larger than this is refused outright rather than read in part. It is also the size of
// read()'s one buffer.
constexpr std::size_t max_key_file_bytes = 1'024;

// Lookup, store and clear all find items by the single string attribute "target", set to
// key_target. The schema is built once, on first use, and the language makes that first use safe
// from the detached worker threads. It lives for the whole process because the sync calls take its
// address.
const SecretSchema& key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.velkor.app.ProviderKey";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

// These deleters let unique_ptr hand GLib's cancellable, error and object references back on every
// return path.
struct CancellableUnref {
    void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Runs `work` on a thread of its own and waits for it at most `bound`. Past it, the call is
// cancelled and left to end on its own; the caller gets nothing.
template <typename Result>
std::optional<Result> bounded(std::chrono::milliseconds bound,
                              std::function<Result(GCancellable*)> work) {
    // Owned jointly by the caller and the worker through shared_ptr. After a timeout the worker
    // still writes into live memory. The mutex guards result, which both sides touch.
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
        std::unique_ptr<GCancellable, CancellableUnref> cancellable{g_cancellable_new()};
    };
    auto shared = std::make_shared<Shared>();
    // The thread is detached, so the caller never joins it. After a timeout it runs on until the
    // libsecret call returns or notices the cancel.
    std::thread([shared, work = std::move(work)] {
        // The work runs without the lock, so a slow call never keeps the caller from timing out.
        Result result = work(shared->cancellable.get());
        {
            const std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
        }
        shared->finished.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers spurious wakeups and a result set before the wait began. Example: with
    // a bound of 2000 ms and a keyring prompt nobody answers, the call is cancelled after 2 s and
    // nullopt is returned.
    if (!shared->finished.wait_for(lock, bound, [&] { return shared->result.has_value(); })) {
        g_cancellable_cancel(shared->cancellable.get());
        return std::nullopt;
    }
    return std::move(shared->result);
}

// The default collection exists and is unlocked: storing there needs no prompt.
bool keyring_answers(GCancellable* cancellable) {
    GError* raw_error = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw_error));
    // Wrapped at once, so any error GLib set is freed whichever branch returns.
    ErrorPtr error(raw_error);
    if (!service) {
        return false;
    }
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw_error));
    error.reset(raw_error);
    // A missing collection and a locked one both give false, which keyring_state reports as
    // unavailable.
    return collection && secret_collection_get_locked(collection.get()) == FALSE;
}

// answered separates a keyring that replied without a key from one that failed with an error. key
// is set only when an item was found.
struct Lookup {
    bool answered = false;
    std::optional<std::string> key;
};

Lookup keyring_lookup(GCancellable* cancellable) {
    GError* raw_error = nullptr;
    gchar* found = secret_password_lookup_sync(&key_schema(), cancellable, &raw_error, "target",
                                               std::string(key_target).c_str(), nullptr);
    const ErrorPtr error(raw_error);
    // A null result with no error means no item matched, which still counts as answered.
    Lookup lookup{.answered = !error, .key = std::nullopt};
    if (found != nullptr) {
        lookup.key = std::string(found);
        secret_password_free(found);  // wipes the secret before freeing it
    }
    return lookup;
}

// Writes into the default collection, replacing an item with the same target attribute. Success
// needs both a TRUE return and no error.
bool keyring_store(const std::string& key, GCancellable* cancellable) {
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        &key_schema(), SECRET_COLLECTION_DEFAULT, "Velkor : clé fortnite-api.com", key.c_str(),
        cancellable, &raw_error, "target", std::string(key_target).c_str(), nullptr);
    const ErrorPtr error(raw_error);
    return stored == TRUE && !error;
}

// The function's return value is ignored, so clearing a key that was never stored is not a
// failure. Only an error makes it fail.
bool keyring_clear(GCancellable* cancellable) {
    GError* raw_error = nullptr;
    secret_password_clear_sync(&key_schema(), cancellable, &raw_error, "target",
                               std::string(key_target).c_str(), nullptr);
    const ErrorPtr error(raw_error);
    return !error;
}

// --- The private file ---------------------------------------------------------------------

class PrivateKeyFile {
  public:
    // path_ is computed from folder_ after the move. This works because folder_ is declared before
    // path_.
    explicit PrivateKeyFile(std::string folder)
        : folder_(std::move(folder)),
          path_((std::filesystem::path(folder_) / std::string(key_file_name)).string()) {}

    // Read only when it is a regular file of the user's that nobody else may read.
    [[nodiscard]] std::optional<std::string> read() const {
        // O_NOFOLLOW makes a symbolic link at the key's path fail to open rather than be followed.
        const UniqueFd file(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) {
            return std::nullopt;
        }
        // The checks are made on the open descriptor, so the file checked is the file read.
        // Example: mode 0640 gives 0640 & 077 = 040, which is non-zero, so the file is ignored.
        struct stat status {};
        if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid() || (status.st_mode & 077) != 0 ||
            status.st_size > static_cast<off_t>(max_key_file_bytes)) {
            return std::nullopt;
        }
        std::array<char, max_key_file_bytes> buffer{};
        // A single read is enough, since a file passing the size check fits the buffer whole. Zero
        // bytes and an error both mean no key.
        const auto length = ::read(file.get(), buffer.data(), buffer.size());
        if (length <= 0) {
            return std::nullopt;
        }
        std::string key(buffer.data(), static_cast<std::size_t>(length));
        // The stack copy of the secret is overwritten once it is in the string.
        std::fill(buffer.begin(), buffer.end(), '\0');
        // Trailing CR and LF are trimmed, so a key saved with a line end reads the same. Other
        // whitespace stays.
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
            key.pop_back();
        }
        return key;
    }

    // Written whole under a temporary name (created 0600) and renamed over the old one, in the
    // folder made private (0700) first.
    void write(const std::string& key) const {
        make_private_folder(folder_);
        // mkostemp replaces the six X's with a unique suffix and creates the file exclusively.
        std::string temporary = path_ + ".XXXXXX";
        const UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!file) {
            throw KeyStoreError("Impossible d’écrire la clé dans le dossier de Velkor.");
        }
        // Each step runs only if the one before it succeeded. fsync comes before rename, so the
        // name never points at unwritten data.
        const bool written =
            fchmod(file.get(), 0600) == 0 &&
            ::write(file.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            fsync(file.get()) == 0 && std::rename(temporary.c_str(), path_.c_str()) == 0;
        if (!written) {
            ::unlink(temporary.c_str());
            throw KeyStoreError("Impossible d’écrire la clé dans le dossier de Velkor.");
        }
    }

    void remove() const {
        // A missing file counts as removed, so this can be called whether or not a file was ever
        // written.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            throw KeyStoreError(
                "Impossible d’effacer le fichier de la clé dans le dossier de Velkor.");
        }
    }

  private:
    std::string folder_;
    std::string path_;
};

// Reads try the keyring first and then the file. Stores go to the file only with consent. forget
// clears both. Every libsecret call is wrapped in bounded with bound_.
class SecretServiceKeyStore final : public KeyStore {
  public:
    explicit SecretServiceKeyStore(const KeyStoreOptions& options)
        : bound_(options.time_bound), file_(options.data_folder) {}

    KeyringState keyring_state() override {
        // A timeout gives nullopt, which value_or(false) maps to unavailable, the same as a
        // keyring that answered no.
        const auto answers = bounded<bool>(bound_, keyring_answers);
        return answers.value_or(false) ? KeyringState::available : KeyringState::unavailable;
    }

    std::optional<KeptKey> read() override {
        auto lookup = bounded<Lookup>(bound_, keyring_lookup);
        // A keyring that timed out, failed or held no key falls through to the file, so a key
        // written there earlier is still found.
        if (lookup && lookup->key) {
            return KeptKey{.key = std::move(*lookup->key), .place = KeyPlace::keyring};
        }
        if (auto key = file_.read()) {
            return KeptKey{.key = std::move(*key), .place = KeyPlace::private_file};
        }
        return std::nullopt;
    }

    KeyPlace store(const std::string& key, bool allow_private_file) override {
        // keyring_state makes its own bounded call, so a store may wait up to twice bound_ before
        // turning to the file. Example: a bound of 2000 ms gives up to 4 s.
        if (keyring_state() == KeyringState::available) {
            // key is captured by copy because the detached thread may outlive this call and the
            // caller's string.
            const auto stored = bounded<bool>(bound_, [key](GCancellable* cancellable) {
                return keyring_store(key, cancellable);
            });
            if (stored.value_or(false)) {
                // Once the keyring holds the key, any file copy is removed, so the secret is kept
                // in one place.
                file_.remove();
                return KeyPlace::keyring;
            }
        }
        // Without consent the key never reaches the disk, and the caller gets no_keyring_message
        // instead.
        if (!allow_private_file) {
            throw KeyStoreError(std::string(no_keyring_message));
        }
        file_.write(key);
        return KeyPlace::private_file;
    }

    void forget() override {
        // The file goes first, so it is removed even when the keyring step then throws.
        file_.remove();
        // Nothing to clear where no keyring answers; one that does but fails is said.
        if (keyring_state() == KeyringState::available &&
            !bounded<bool>(bound_, keyring_clear).value_or(false)) {
            throw KeyStoreError("Le trousseau n’a pas pu effacer la clé.");
        }
    }

  private:
    // This is the longest wait for any one libsecret call, taken from KeyStoreOptions::time_bound.
    std::chrono::milliseconds bound_;
    PrivateKeyFile file_;
};

}  // namespace

std::unique_ptr<KeyStore> make_key_store(const KeyStoreOptions& options) {
    return std::make_unique<SecretServiceKeyStore>(options);
}

}  // namespace velkor::platform
