// Velkor's entry: builds the application in a fixed order and runs its event loop. Everything
// of the platform comes through platform/host.h and platform/process.h.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "app/command_handler.h"
#include "app/data_commands.h"
#include "app/notification_command.h"
#include "app/source_commands.h"
#include "backup/backup_folder.h"
#include "core/app_context.h"
#include "core/assets.h"
#include "platform/file_dialogs.h"
#include "platform/host.h"
#include "platform/key_store.h"
#include "platform/notifications.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "shell/application.h"
#include "shell/core_components.h"

#ifdef VELKOR_WITH_UPDATER
#include "updater/updater_component.h"
#endif

namespace {

constexpr int startup_failure_status = 101;

// When main was entered, for the start-up benchmark's timeline (exec to here is the loading of
// the program and its libraries).
std::chrono::steady_clock::time_point main_entered;

#ifdef VELKOR_DEV_BUILD
constexpr bool development_build = true;
#else
constexpr bool development_build = false;
#endif

#ifdef VELKOR_TEST_HOOKS
constexpr bool test_hooks = true;
#else
constexpr bool test_hooks = false;
#endif

velkor::platform::HostOptions host_options(int argc, char** argv) {
    velkor::platform::HostOptions options;
    options.executable_path = velkor::platform::executable_path();
    options.arguments.assign(argv + 1, argv + argc);
    options.mode.development = development_build;
    if (test_hooks) {
        // WebDriver starts the program with --automation, and the start-up benchmark asks for
        // the first-paint time.
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--automation") == 0) {
                options.automation = true;
            }
        }
        // Read while the process has one thread.
        const char* report =
            std::getenv("VELKOR_REPORT_FIRST_PAINT");  // NOLINT(concurrency-mt-unsafe)
        options.report_first_paint = report != nullptr && std::strcmp(report, "1") == 0;
        if (options.report_first_paint) {
            // The same monotonic clock as the rest of the timeline.
            const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(
                main_entered.time_since_epoch());
            static_cast<void>(std::printf("velkor-startup main %lld\n",
                                          static_cast<long long>(since_boot.count())));
        }
    }
    return options;
}

velkor::app::DataCommandOptions data_command_options(
    std::shared_ptr<const std::filesystem::path> backups_folder) {
    using namespace velkor;
    app::DataCommandOptions options;
    options.backups_folder = std::move(backups_folder);
    options.today = backup::local_today;
    options.choose_save_path = [](std::string_view name, bool csv, platform::PathChosen done) {
        platform::choose_save_path(name, csv ? platform::FileKind::csv : platform::FileKind::json,
                                   std::move(done));
    };
    options.choose_image_path = [](std::string_view name, platform::PathChosen done) {
        platform::choose_save_path(name, platform::FileKind::png, std::move(done));
    };
    options.choose_open_path = [](platform::PathChosen done) {
        platform::choose_open_path(platform::FileKind::json, std::move(done));
    };
    return options;
}

// Where the app's own source asks: fortnite-api.com, or in builds with test hooks a loopback
// fake named by VELKOR_TEST_PROVIDER_URL, trusted through VELKOR_TEST_PROVIDER_CA.
velkor::stats::OwnSourceOptions own_source_options() {
    velkor::stats::OwnSourceOptions options;
    if (test_hooks) {
        // Read while the process has one thread.
        // NOLINTBEGIN(concurrency-mt-unsafe)
        if (const char* url = std::getenv("VELKOR_TEST_PROVIDER_URL")) {
            options.base_url = url;
        }
        if (const char* ca = std::getenv("VELKOR_TEST_PROVIDER_CA")) {
            options.ca_file = ca;
        }
        // NOLINTEND(concurrency-mt-unsafe)
    }
    return options;
}

std::shared_ptr<velkor::app::StatsSources> stats_sources(
    std::shared_ptr<const std::filesystem::path> data_folder) {
    using namespace velkor;
    app::StatsSourcesOptions options;
    options.data_folder = std::move(data_folder);
    options.make_key_store = [](const std::filesystem::path& folder) {
        return platform::make_key_store({.data_folder = platform::path_utf8(folder)});
    };
    options.own_source = own_source_options();
    return std::make_shared<app::StatsSources>(std::move(options));
}

int run(int argc, char** argv) {
    using namespace velkor;
    // Still one thread: the environment may be changed safely. Outside builds with test hooks
    // no local process may open the page to an inspector, here or after a restart.
    if (!test_hooks) {
        platform::remove_inspector_variables();
    }
    platform::prepare_process();
    const platform::HostOptions options = host_options(argc, argv);

    // 1. The builder.
    shell::Builder builder;
    // 2. The components, in this order: URL opener (link-click handling on), updater, process.
    builder.component([](const AppContext&) -> shell::ComponentPtr {
        return std::make_unique<shell::OpenerComponent>(platform::open_with_system, true);
    });
#ifdef VELKOR_WITH_UPDATER
    builder.component(
        [](const AppContext& context) { return updater::make_updater_component(context); });
#endif
    builder.component([](const AppContext&) { return shell::make_process_component(); });
    // 3. The command handler, the host's own commands for the user's history, the desktop
    // notifications and the choice of the statistics' source.
    auto backups_folder = std::make_shared<std::filesystem::path>();
    auto data_folder = std::make_shared<std::filesystem::path>();
    auto sources = stats_sources(data_folder);
    const auto fetch = [sources](const stats::StatsQuery& query,
                                 std::function<void(Outcome)> done) {
        sources->fetch(query, std::move(done));
    };
    builder.command_handler(app::chain_handlers(
        app::chain_handlers(app::chain_handlers(app::make_command_handler(fetch),
                                                app::make_data_command_handler(
                                                    data_command_options(backups_folder))),
                            app::make_notification_handler(platform::show_notification)),
        sources->command_handler()));
    // 4. The application context, on a thread of its own.
    AppContext context =
        create_app_context_on_own_thread(assets::AssetTable(assets::packed_page_assets()));
    *data_folder = platform::utf8_path(platform::user_data_folder(context.identity.identifier));
    *backups_folder = *data_folder / "backups";
    // 5. The application.
    auto application = platform::build_application(std::move(builder), std::move(context), options);
    // 6. The event loop, on this (the main) thread, until the application ends.
    const int status = application->run();
    // Requests may still be waiting on the network: end here without unwinding what they use.
    application.release();  // NOLINT(bugprone-unused-return-value): lives until _Exit
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    main_entered = std::chrono::steady_clock::now();
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        // Nothing is left to do when even the error stream fails.
        static_cast<void>(std::fprintf(stderr, "failed to run Velkor: %s\n", error.what()));
        status = startup_failure_status;
    }
    static_cast<void>(std::fflush(nullptr));
    std::_Exit(status);
}
