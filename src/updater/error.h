#pragma once

#include <stdexcept>
#include <string>

namespace velkor::updater {

// Every failure of an update step: its text is what the page's call rejects with.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velkor::updater
