/*
 * Carries a quit to the main thread, then ends the loop only once, keeping the first status.
 */
#include "shell/event_loop.h"

namespace velkor::shell {

void PlatformLoop::quit(int status) {
    if (!on_main_thread()) {
        post([this, status] { quit(status); });
        return;
    }
    if (quitting_) {
        return;
    }
    quitting_ = true;
    status_ = status;
    end_loop(status);
}

}  // namespace velkor::shell
