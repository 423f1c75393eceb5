#pragma once

#include <optional>
#include <string>

#include "core/app_context.h"
#include "shell/application.h"
#include "shell/component_registry.h"
#include "shell/origin.h"

// What every back end does the same way while it builds and opens the application.
namespace velkor::shell {

// How this build shows the page: compiled-in choices that the back end only reads.
struct BuildMode {
    // Load the page from the development server and allow the web view's developer tools.
    bool development = false;
};

// The origins whose pages count as the application's own in this build: the app's scheme, and
// the development server's origin ("http://localhost:1420") in development builds.
LocalOrigins local_origins(const AppContext& context, const BuildMode& mode);

// The address the window's web view loads first.
std::string start_url(const AppContext& context, const WindowDescription& window,
                      const BuildMode& mode);

// Whether the window's web view offers developer tools: the window's own setting, else only in
// development builds.
bool developer_tools(const WindowDescription& window, const BuildMode& mode);

// Makes the registered components in registration order, then the shell's own (window, app),
// into `registry`.
void register_components(const Builder& builder, const AppContext& context,
                         ComponentRegistry& registry);

}  // namespace velkor::shell
