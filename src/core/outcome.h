#pragma once

#include <string>
#include <utility>

namespace velkor {

// How one call from the page ends: a JSON value the page receives, or the text its promise
// rejects with. The page tells "a failure that is a text" apart from an error, so a rejection
// always carries a plain message, never an error object.
class Outcome {
  public:
    static Outcome resolved(std::string json_text) { return {true, std::move(json_text)}; }
    static Outcome rejected(std::string message) { return {false, std::move(message)}; }

    [[nodiscard]] bool ok() const { return ok_; }
    // Compact JSON text of the answer; only meaningful when ok().
    [[nodiscard]] const std::string& json() const { return text_; }
    // The rejection text; only meaningful when !ok().
    [[nodiscard]] const std::string& message() const { return text_; }

  private:
    Outcome(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}

    bool ok_;
    std::string text_;
};

}  // namespace velkor
