// The desktop notifications of the host facade (platform/notifications.h) on Windows: not
// offered yet. Toasts need the program's AppUserModelID on a Start menu shortcut, which the
// installer does not register; the page hears that none was shown and carries on.

#include <optional>
#include <string>
#include <utility>

#include "platform/notifications.h"

namespace velkor::platform {

// Taken by value as the shared declaration has it: the Linux version keeps it until D-Bus answers.
void show_notification(const std::string& /*title*/, const std::string& /*body*/,
                       NotificationShown done) {  // NOLINT(performance-unnecessary-value-param)
    done(std::string("desktop notifications are not available on this system"));
}

}  // namespace velkor::platform
