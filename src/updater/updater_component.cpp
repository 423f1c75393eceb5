/*
 * Exposes the update steps to the page as a component: check runs check_for_update on a worker and
 * files any offer under a new rid in a main-thread State, while download, download_and_install and
 * install look that rid up, mark it busy and run their blocking step on a worker. run_on_worker
 * posts every result back to the main thread, where the handle is freed, the call's reply is
 * settled, and the process ends when the installer needs it. Callbacks hold State only weakly, so
 * a step that finishes after the component is gone still answers its reply.
 */
#include "updater/updater_component.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "updater/error.h"
#include "updater/installer.h"
#include "updater/updater_options.h"

namespace velkor::updater {
namespace {

using nlohmann::json;
using Rid = std::uint32_t;

// One update on offer, as the page knows it by its rid.
struct Handle {
    Update update;
    // Held by shared pointer so a worker can keep the package alive while the handle also names
    // it; install takes it out again.
    std::shared_ptr<const VerifiedPackage> package;  // set once downloaded and verified
    // Set on the main thread before a worker starts and cleared in the posted callback;
    // free_handle refuses the rid while it is set.
    bool busy = false;                               // a download or install is running
};

// Lives on the main thread only; workers never touch it, they post their results to it.
struct State {
    std::map<Rid, Handle> handles;
    // Rids start at 1 and each check that finds an offer takes the next one, even for a release
    // already offered.
    Rid next_rid = 1;
};

// An absent value becomes JSON null rather than a missing key.
json optional_json(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// With rid 1, versions 0.1.4 to 0.1.5 and no date or notes, this gives
// {"body":null,"currentVersion":"0.1.4","date":null,"rid":1,"version":"0.1.5"}; nlohmann's default
// object keeps keys sorted.
std::string handle_json(Rid rid, const Update& update) {
    return json{{"rid", rid},
                {"currentVersion", update.current_version},
                {"version", update.release.version.to_string()},
                {"date", optional_json(update.release.pub_date)},
                {"body", optional_json(update.release.notes)}}
        .dump();
}

// Only an unsigned JSON integer up to UINT32_MAX is accepted; a negative, fractional or string
// rid, 4294967296, or arguments that are not an object all give nothing.
std::optional<Rid> rid_argument(const json& args) {
    if (!args.is_object()) {
        return std::nullopt;
    }
    const auto found = args.find("rid");
    if (found == args.end() || !found->is_number_unsigned() ||
        found->get<std::uint64_t>() > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<Rid>(found->get<std::uint64_t>());
}

// Runs work on a worker and hands its result, or its failure text, to done on the main thread.
template <typename Work, typename Done>
void run_on_worker(shell::Runtime& runtime, Work work, Done done) {
    // The runtime is captured by reference, so it must outlive both the worker and the callback it
    // posts.
    runtime.spawn([&runtime, work = std::move(work), done = std::move(done)]() {
        using Result = decltype(work());
        // Left null when work throws, which is how done tells failure from success; failure stays
        // empty on success.
        std::shared_ptr<Result> result;
        std::string failure;
        try {
            result = std::make_shared<Result>(work());
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // done runs on the main thread, the only thread that may touch State.
        runtime.post([done, result, failure]() { done(result, failure); });
    });
}

class UpdaterComponent final : public shell::Component {
  public:
    // Options are shared and const so worker lambdas can read them after the component itself has
    // gone.
    UpdaterComponent(UpdaterOptions options, bool sweep_installers)
        : options_(std::make_shared<const UpdaterOptions>(std::move(options))),
          state_(std::make_shared<State>()) {
        if (sweep_installers) {
            sweep_ = std::make_unique<DownloadedInstallerSweep>();
        }
    }

    [[nodiscard]] std::string_view name() const override { return "updater"; }

    bool handle(shell::Call& call, shell::Runtime& runtime) override {
        if (call.command == "check") {
            check(call, runtime);
        } else if (call.command == "download") {
            download(call, runtime, false);
        } else if (call.command == "download_and_install") {
            download(call, runtime, true);
        } else if (call.command == "install") {
            install(call, runtime);
        } else {
            return false;
        }
        return true;
    }

  private:
    using SharedReply = std::shared_ptr<shell::Reply>;

    // Moves the reply out of the call, so any reject through call.reply must come before this;
    // free_handle rejects before it is reached.
    static SharedReply take_reply(shell::Call& call) {
        return std::make_shared<shell::Reply>(std::move(call.reply));
    }

    void check(shell::Call& call, shell::Runtime& runtime) {
        run_on_worker(
            runtime, [options = options_] { return check_for_update(*options); },
            [state = std::weak_ptr(state_), reply = take_reply(call)](
                const std::shared_ptr<std::optional<Update>>& update, const std::string& failure) {
                // If the component has gone, the reply is rejected even when the check itself
                // succeeded.
                const auto live = state.lock();
                if (!update || !live) {
                    reply->reject(failure);
                } else if (!*update) {
                    reply->resolve("null");
                } else {
                    // Rids are handed out here, on the main thread, so no two offers share one.
                    const Rid rid = live->next_rid++;
                    live->handles.emplace(rid, Handle{**update, nullptr, false});
                    reply->resolve(handle_json(rid, **update));
                }
            });
    }

    // The handle named by the call's rid, free for a new step; rejects the call otherwise.
    Handle* free_handle(shell::Call& call) {
        // Each refusal answers the call itself; a null return tells the caller to stop without
        // touching the reply.
        const auto rid = rid_argument(call.args);
        if (!rid) {
            call.reply.reject("the `rid` argument must name an update");
            return nullptr;
        }
        const auto found = state_->handles.find(*rid);
        if (found == state_->handles.end()) {
            call.reply.reject("no update is known under rid " + std::to_string(*rid));
            return nullptr;
        }
        if (found->second.busy) {
            call.reply.reject("this update is already being downloaded or installed");
            return nullptr;
        }
        return &found->second;
    }

    void download(shell::Call& call, shell::Runtime& runtime, bool then_install) {
        Handle* handle = free_handle(call);
        if (handle == nullptr) {
            return;
        }
        // Marked before the worker starts, so a second call on the same rid made before this one
        // finishes is refused.
        handle->busy = true;
        // free_handle has already accepted this rid, so it is present here.
        const Rid rid = *rid_argument(call.args);
        // Velkor's page asks for no progress; the download reports none.
        run_on_worker(
            runtime,
            [options = options_, update = handle->update, then_install] {
                // The update is copied into the lambda so the worker never points into the handles
                // map.
                auto package = std::make_shared<const VerifiedPackage>(
                    download_update(*options, update, ProgressFn{}));
                auto after =
                    then_install ? install_update(*options, *package) : AfterInstall::keep_running;
                // After an install the handle's package is cleared, so a later install call is
                // refused as not downloaded; a plain download hands the verified package back for
                // a later install.
                return std::make_pair(then_install ? nullptr : package, after);
            },
            [state = std::weak_ptr(state_), rid, reply = take_reply(call), &runtime](
                const auto& result, const std::string& failure) {
                if (const auto live = state.lock()) {
                    // No code in this component removes a handle, so the rid is still present.
                    auto& done = live->handles.at(rid);
                    done.busy = false;
                    if (result) {
                        done.package = result->first;
                    }
                }
                // A null result becomes an empty optional, which finish turns into a rejection
                // with the failure text.
                finish(runtime, *reply, result ? std::optional(result->second) : std::nullopt,
                       failure);
            });
    }

    void install(shell::Call& call, shell::Runtime& runtime) {
        Handle* handle = free_handle(call);
        if (handle == nullptr) {
            return;
        }
        if (!handle->package) {
            call.reply.reject("this update has not been downloaded");
            return;
        }
        handle->busy = true;
        const Rid rid = *rid_argument(call.args);
        // The package is used up by this attempt, whether it succeeds or not.
        run_on_worker(
            runtime,
            [options = options_, package = std::exchange(handle->package, nullptr)] {
                return install_update(*options, *package);
            },
            [state = std::weak_ptr(state_), rid, reply = take_reply(call), &runtime](
                const std::shared_ptr<AfterInstall>& after, const std::string& failure) {
                if (const auto live = state.lock()) {
                    // Only busy is cleared; the package stays taken whatever the outcome.
                    live->handles.at(rid).busy = false;
                }
                finish(runtime, *reply, after ? std::optional(*after) : std::nullopt, failure);
            });
    }

    // The reply is resolved before runtime.exit so the page hears success before the process ends.
    static void finish(shell::Runtime& runtime, shell::Reply& reply,
                       std::optional<AfterInstall> after, const std::string& failure) {
        if (!after) {
            reply.reject(failure);
            return;
        }
        reply.resolve("null");
        if (*after == AfterInstall::exit_now) {
            // The installer replaces the program only once this process has ended.
            runtime.exit(0);
        }
    }

    std::shared_ptr<const UpdaterOptions> options_;
    std::shared_ptr<State> state_;
    std::unique_ptr<DownloadedInstallerSweep> sweep_;
};

#if defined(VELKOR_TEST_HOOKS)
// Builds with test hooks only: point the updater at a loopback server, its test CA and a test key.
// Read once while the program starts, before any worker runs. NOLINTBEGIN(concurrency-mt-unsafe)
void apply_test_hooks(UpdaterOptions& options) {
    // Each variable overrides its field only when set; the endpoint variable replaces the whole
    // list with that single entry.
    if (const char* endpoint = std::getenv("VELKOR_TEST_UPDATER_ENDPOINT")) {
        options.endpoints = {endpoint};
    }
    if (const char* pubkey = std::getenv("VELKOR_TEST_UPDATER_PUBKEY")) {
        options.pubkey = pubkey;
    }
    if (const char* ca = std::getenv("VELKOR_TEST_UPDATER_CA")) {
        options.transport.ca_file = ca;
    }
}
// NOLINTEND(concurrency-mt-unsafe)
#endif

}  // namespace

UpdaterOptions options_from_context(const AppContext& context) {
    UpdaterOptions options;
    options.endpoints = context.updater.endpoints;
    options.pubkey = context.updater.pubkey;
    options.current_version = context.identity.version;
    options.windows_install_mode = context.updater.windows_install_mode;
    // The executable's path is taken once, here, and kept for every later install.
    options.executable = current_executable();
#if defined(VELKOR_SELF_UPDATE_OFF)
    options.self_update = false;
#endif
    // For example a product named Foo at version 0.1.5 sends Foo/0.1.5.
    options.transport.user_agent = context.identity.product_name + '/' + context.identity.version;
#if defined(VELKOR_TEST_HOOKS)
    // Applied last, so test values override those from the context.
    apply_test_hooks(options);
#endif
    return options;
}

shell::ComponentPtr make_updater_component(UpdaterOptions options) {
    // Components over explicit options never start the installer sweep.
    return std::make_unique<UpdaterComponent>(std::move(options), false);
}

shell::ComponentPtr make_updater_component(const AppContext& context) {
    // The program's own component cleans up after the update that may have started it.
    return std::make_unique<UpdaterComponent>(options_from_context(context), true);
}

}  // namespace velkor::updater
