#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace velkor::app {

// Shows one desktop notification; `done` gets nothing once shown, or why it was not.
using Notifier = std::function<void(const std::string& title, const std::string& body,
                                    std::function<void(std::optional<std::string> failure)> done)>;

inline constexpr std::string_view notification_command = "show_notification";
// A notification is a line and a sentence or two; the bound keeps a page from filling the
// desktop with a book.
inline constexpr std::size_t max_notification_title_bytes = 200;
inline constexpr std::size_t max_notification_body_bytes = 1'000;

// The text as a notification shows it: no bidirectional embedding, override or isolate
// characters (which would let a player's name disguise the rest of the line), no ill-formed
// UTF-8, and other controls as spaces (line breaks kept where asked).
std::string notification_text(std::string_view text, bool keep_line_breaks);

// show_notification {title, body} -> true once the desktop took it. Only the page of the main
// window may use it; an empty title or a text over its bound is refused before anything is
// shown, and so is a notification the desktop refuses, with its reason. Both texts reach the
// desktop through notification_text.
shell::CommandHandler make_notification_handler(Notifier notify);

}  // namespace velkor::app
