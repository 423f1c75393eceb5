#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "shell/application.h"
#include "shell/host_plan.h"

// The host's view of the shell's back end, the same on every platform. A back end (the folder
// named by the CMake setting VELKOR_PLATFORM: gtk/, win32/) implements these functions; the
// program's entry (app/main.cpp) uses nothing else of it.
namespace velkor::platform {

struct HostOptions {
    // The executable as it was at start, for restarts: the updater may rename a new file
    // over it while the program runs.
    std::string executable_path;
    // The arguments it was started with, handed on unchanged to a restarted program.
    std::vector<std::string> arguments;
    shell::BuildMode mode;
    // Test hooks (builds with VELKOR_TEST_HOOKS only): WebDriver drives this run, and the
    // monotonic time of the page's first paint is printed for the start-up benchmark.
    bool automation = false;
    bool report_first_paint = false;
};

// Settles, before any thread or GUI code starts, what the back end needs from the process's
// environment (for WebKitGTK: the renderer that suits the machine).
void prepare_process();

// Builds the application: opens the display, makes the components in registration order
// followed by the shell's own, the data folders and the web context. Throws
// shell::StartupError when any of it fails.
std::unique_ptr<shell::Application> build_application(shell::Builder builder, AppContext context,
                                                      HostOptions options);

// Hands an address to the desktop's default handler (browser, mail program).
bool open_with_system(const std::string& url);

}  // namespace velkor::platform
