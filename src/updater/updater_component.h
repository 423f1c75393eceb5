#pragma once

#include "core/app_context.h"
#include "shell/component.h"

namespace velkor::updater {

// The "updater" component: check, download, install and download_and_install, with the
// endpoint and public key of the context's updater settings.
shell::ComponentPtr make_updater_component(const AppContext& context);

}  // namespace velkor::updater
