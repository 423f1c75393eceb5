#pragma once

#include <functional>
#include <optional>
#include <string>

// The desktop's notifications, for what the user should hear of while looking elsewhere
// (gtk/gtk_notifications.cpp, win32/win32_notifications.cpp).
namespace velkor::platform {

// Gets nothing once the desktop took the notification, or why it could not; always on the main
// thread, at once where the system offers no notifications.
using NotificationShown = std::function<void(std::optional<std::string> failure)>;

// Called on the main thread; does not wait for the desktop.
void show_notification(const std::string& title, const std::string& body, NotificationShown done);

}  // namespace velkor::platform
