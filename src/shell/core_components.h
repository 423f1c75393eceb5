#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "shell/component.h"

namespace velkor::shell {

// "window": the operations and read-only queries of the calling page's window.
ComponentPtr make_window_component();

// "app": version, name and identifier of the application.
ComponentPtr make_app_component(const AppContext& context);

// "process": exit with a status, and restart.
ComponentPtr make_process_component();

// Hands an address to the system (its browser or mail program). True when it could.
using SystemOpener = std::function<bool(const std::string& url)>;

// "opener": opens addresses outside the application. Its link-click handling, when on, sends
// links the user follows in the page to the system instead of navigating the page away.
class OpenerComponent final : public Component {
  public:
    OpenerComponent(SystemOpener opener, bool link_click_handling);

    [[nodiscard]] std::string_view name() const override { return "opener"; }
    bool handle(Call& call, Runtime& runtime) override;

    // Called by the web view when the user follows a link to a page outside the application.
    // True when the link went to the system.
    [[nodiscard]] bool handle_link_click(std::string_view url) const;

  private:
    SystemOpener opener_;
    bool link_click_handling_;
};

}  // namespace velkor::shell
