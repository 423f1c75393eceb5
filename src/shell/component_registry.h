#pragma once

#include <string_view>
#include <vector>

#include "shell/component.h"

namespace velkor::shell {

// The components of the application, in the order they were registered. Filled while the
// application is built, read-only once the event loop runs.
class ComponentRegistry {
  public:
    // Throws std::logic_error when a component of that name is registered already.
    void add(ComponentPtr component);

    [[nodiscard]] Component* find(std::string_view name) const;
    [[nodiscard]] std::vector<std::string_view> names() const;

  private:
    std::vector<ComponentPtr> components_;
};

}  // namespace velkor::shell
