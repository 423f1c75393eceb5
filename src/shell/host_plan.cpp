/*
 * Derives what a window's start needs from the build mode: the local origins, the first address,
 * whether developer tools show, and the components to register.
 */
#include "shell/host_plan.h"

#include "shell/core_components.h"

namespace velkor::shell {

LocalOrigins local_origins(const AppContext& context, const BuildMode& mode) {
    LocalOrigins origins;
    if (mode.development) {
        origins.development = origin_of(context.build.dev_url);
    }
    return origins;
}

std::string start_url(const AppContext& context, const WindowDescription& window,
                      const BuildMode& mode) {
    if (mode.development) {
        return context.build.dev_url;
    }
    std::string url(app_origin);
    url.push_back('/');
    url.append(window.url.starts_with('/') ? window.url.substr(1) : window.url);
    return url;
}

bool developer_tools(const WindowDescription& window, const BuildMode& mode) {
    // An explicit false in the window keeps the tools off even in a development build.
    return window.devtools.value_or(mode.development);
}

void register_components(const Builder& builder, const AppContext& context,
                         ComponentRegistry& registry) {
    for (const auto& make : builder.components()) {
        registry.add(make(context));
    }
    registry.add(make_window_component());
    registry.add(make_app_component(context));
}

}  // namespace velkor::shell
