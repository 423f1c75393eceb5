#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"

namespace velkor::gtk {

// One running program per data folder, through a unique GApplication on the session bus: two
// programs writing the same page storage would each write back their whole record over the
// other's. A later start asks the running one to show its window and ends.
class SingleInstance {
  public:
    // Claims the name for the data folder. Without a session bus the program runs on its own.
    static std::unique_ptr<SingleInstance> claim(std::string_view identifier,
                                                 const std::string& data_folder);

    // False when another program holds the name; it has been asked to show itself.
    [[nodiscard]] bool primary() const { return primary_; }

    // Says on the error stream when a second start could not be detected, once the program is
    // built and about to run (a program that fails to start says only why).
    void report() const;

    // The application id used on the bus: the identifier, made unique to a data folder other
    // than the user's usual one so that separate folders never meet.
    static std::string application_id(std::string_view identifier, const std::string& data_folder,
                                      const std::string& usual_data_folder);

  private:
    SingleInstance(GObjectPtr<GApplication> application, bool primary, std::string notice)
        : application_(std::move(application)), primary_(primary), notice_(std::move(notice)) {}

    GObjectPtr<GApplication> application_;
    bool primary_;
    std::string notice_;
};

}  // namespace velkor::gtk
