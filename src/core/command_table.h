#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::permissions {

// A default set of permissions, as a component's permission manifest declares it. `name` is
// qualified: manifest key + ":" + set identifier ("core:window:default", "process:default",
// "core:default"). A member is either a permission of the same manifest ("allow-minimize") or a
// qualified permission or set of any manifest ("core:window:default").
struct DefaultSet {
    std::string_view name;
    std::span<const std::string_view> members;
};

// The full command names ("plugin:<component>|<command>") that the listed permissions and sets
// allow, each once, sorted. Sets are expanded recursively; a permission "allow-x-y" of the
// manifest "core:<component>" or "<component>" allows the command x_y of that component.
// Throws std::logic_error for an unknown name, a permission of a manifest without commands, or
// a set that contains itself.
std::vector<std::string> allowed_commands(std::span<const DefaultSet> sets,
                                          std::span<const std::string_view> granted);

}  // namespace velkor::permissions
