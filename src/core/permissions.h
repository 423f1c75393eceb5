#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor::permissions {

// Where the calling page was loaded from: the application's own scheme (or, in development
// builds, the development server) is local; anything else is remote.
enum class Origin { local, remote };

// Who is calling: the page's window and web view, and its origin.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    Origin origin;
};

// One allowed entry of the resolved command table.
struct CommandGrant {
    std::string_view command;  // full name, "plugin:<component>|<command>"
    Origin origin;
    std::span<const std::string_view> window_patterns;   // glob patterns
    std::span<const std::string_view> webview_patterns;  // glob patterns
};

// The component commands the page may invoke. Built once with the application context and
// never written afterwards, so readers need no lock.
class CommandTable {
  public:
    explicit CommandTable(std::span<const CommandGrant> allowed,
                          std::span<const CommandGrant> denied = {})
        : allowed_(allowed), denied_(denied) {}

    // A denied entry that matches the call wins; otherwise an allowed entry must match: same
    // name, same origin, and a window pattern matching the window's label or a web view pattern
    // matching the web view's label.
    [[nodiscard]] bool allows(std::string_view full_name, const CallSite& site) const;
    [[nodiscard]] std::span<const CommandGrant> allowed() const { return allowed_; }
    [[nodiscard]] std::span<const CommandGrant> denied() const { return denied_; }

  private:
    std::span<const CommandGrant> allowed_;
    std::span<const CommandGrant> denied_;
};

// Velkor's table: what the page capability grants to the window "main".
const CommandTable& page_command_table();

// The bridge's internal command that fetches the data of a message channel.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// Where the bridge sends a call.
struct ToAppHandler {  // an application command of a local page
    std::string name;
};
struct ToComponent {  // a granted component command
    std::string component;
    std::string command;
};
struct ToChannelData {};  // the internal channel-data command
struct Rejected {
    std::string message;
};
using Decision = std::variant<ToAppHandler, ToComponent, ToChannelData, Rejected>;

// The bridge's decision for one call: "plugin:" names are split at "|" into component and
// command (empty without "|", further pieces ignored); an application command of a local page
// goes to the handler without lookup; the channel-data command always passes; anything else
// needs the table, or is rejected with "Command " + name + " not allowed by ACL".
Decision decide(const CommandTable& table, std::string_view name, const CallSite& site);

// "Command " + name + " not found": for an application command no handler serves, or a
// component command its component does not know (name is then the part after "|").
std::string not_found_message(std::string_view name);

// Glob matching of labels ("*", "?" and "[...]").
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velkor::permissions
