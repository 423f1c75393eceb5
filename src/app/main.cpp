// Velkor's entry: builds the application in a fixed order and runs its event loop.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/command_handler.h"
#include "core/app_context.h"
#include "core/assets.h"
#include "platform/gtk/gtk_host.h"
#include "shell/application.h"
#include "shell/core_components.h"

#ifdef VELKOR_WITH_UPDATER
#include "updater/updater_component.h"
#endif

namespace {

constexpr int startup_failure_status = 101;

// The path this program was started from, read before anything could rename a file over it.
std::string executable_path() {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string{};
}

velkor::gtk::HostOptions host_options(int argc, char** argv) {
    velkor::gtk::HostOptions options;
    options.executable_path = executable_path();
    options.arguments.assign(argv + 1, argv + argc);
#ifdef VELKOR_TEST_BUILD
    // Test builds only: WebDriver starts the program with --automation, and the start-up
    // benchmark asks for the first-paint time.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            options.automation = true;
        }
    }
    const char* report = std::getenv("VELKOR_REPORT_FIRST_PAINT");
    options.report_first_paint = report != nullptr && std::strcmp(report, "1") == 0;
#endif
    return options;
}

int run(int argc, char** argv) {
    using namespace velkor;
    // Still one thread: the environment may be changed safely.
    gtk::choose_renderer();
    const gtk::HostOptions options = host_options(argc, argv);

    // 1. The builder.
    shell::Builder builder;
    // 2. The components, in this order: URL opener (link-click handling on), updater, process.
    builder.component([](const AppContext&) -> shell::ComponentPtr {
        return std::make_unique<shell::OpenerComponent>(gtk::open_with_system, true);
    });
#ifdef VELKOR_WITH_UPDATER
    builder.component(
        [](const AppContext& context) { return updater::make_updater_component(context); });
#endif
    builder.component([](const AppContext&) { return shell::make_process_component(); });
    // 3. The command handler.
    builder.command_handler(app::make_command_handler());
    // 4. The application context, on a thread of its own.
    AppContext context =
        create_app_context_on_own_thread(assets::AssetTable(assets::packed_page_assets()));
    // 5. The application.
    auto application = gtk::build_application(std::move(builder), std::move(context), options);
    // 6. The event loop, on this (the main) thread, until the application ends.
    const int status = application->run();
    // Workers may still be waiting on the network: end here without unwinding what they use.
    application.release();  // NOLINT(bugprone-unused-return-value): lives until _Exit
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed to run Velkor: %s\n", error.what());
        status = startup_failure_status;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}
