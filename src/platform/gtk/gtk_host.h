#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "shell/application.h"

namespace velkor::gtk {

struct HostOptions {
    // The executable as it was at start, for restarts: the updater may rename a new file
    // over it while the program runs.
    std::string executable_path;
    // The arguments it was started with, handed on unchanged to a restarted program.
    std::vector<std::string> arguments;
    // WebDriver drives this run (test builds only).
    bool automation = false;
    // Print the monotonic time at which the page's root view was first painted (test builds).
    bool report_first_paint = false;
};

// Builds the application on GTK 3 and WebKitGTK: opens the display, creates the components in
// registration order followed by the core ones, the data folders and the web context.
// Throws shell::StartupError when any of it fails.
std::unique_ptr<shell::Application> build_application(shell::Builder builder, AppContext context,
                                                      HostOptions options);

// Chooses WebKit's renderer before anything of GTK or WebKit starts. Without a GPU render node
// (a virtual display, a headless machine) WebKit's DMA-BUF renderer draws through software GL,
// which costs about 300 ms of start-up and 100 MiB; its shared-memory renderer is then the
// faster one. A value the user set is kept.
void choose_renderer();

// Hands an address to the desktop's default handler (browser, mail program).
bool open_with_system(const std::string& url);

}  // namespace velkor::gtk
