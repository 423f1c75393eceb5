#pragma once

#include <cstddef>
#include <string_view>

#include "platform/utf16.h"

namespace velkor::platform {

// A notification's title or body as the system is given it, from the page's UTF-8: no control
// character (line breaks and tabs become spaces), no bidirectional formatting character (which
// could make a player's name read backwards or hide part of the text), and at most `max_units`
// UTF-16 units, cut between two characters and ended with an ellipsis when longer.
Utf16String notification_line(std::string_view utf8, std::size_t max_units);

}  // namespace velkor::platform
