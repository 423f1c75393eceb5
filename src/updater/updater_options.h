#pragma once

#include "core/app_context.h"
#include "shell/component.h"
#include "updater/updater.h"

namespace velkor::updater {

// The options the program runs with: the endpoints, key and version of the context, the system's
// trust store, and the executable's path as it is now, at start. Test builds alone also read
// VELKOR_TEST_UPDATER_ENDPOINT, VELKOR_TEST_UPDATER_PUBKEY and VELKOR_TEST_UPDATER_CA.
UpdaterOptions options_from_context(const AppContext& context);

// The component over explicit options.
shell::ComponentPtr make_updater_component(UpdaterOptions options);

}  // namespace velkor::updater
