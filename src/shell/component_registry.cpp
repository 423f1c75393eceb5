/*
 * Keeps the application's components in a vector in registration order and finds them by the name
 * each one reports. add throws on a duplicate name before storing anything, so a failed add leaves
 * the registry unchanged.
 */
#include "shell/component_registry.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace velkor::shell {

void ComponentRegistry::add(ComponentPtr component) {
    if (find(component->name()) != nullptr) {
        throw std::logic_error("the component " + std::string(component->name()) +
                               " is registered twice");
    }
    components_.push_back(std::move(component));
}

// Linear search. Since add keeps names unique, at most one component matches.
Component* ComponentRegistry::find(std::string_view name) const {
    for (const auto& component : components_) {
        if (component->name() == name) {
            return component.get();
        }
    }
    return nullptr;
}

std::vector<std::string_view> ComponentRegistry::names() const {
    std::vector<std::string_view> names;
    names.reserve(components_.size());
    for (const auto& component : components_) {
        names.push_back(component->name());
    }
    return names;
}

}  // namespace velkor::shell
