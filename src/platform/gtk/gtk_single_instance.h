#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"

namespace velkor::gtk {

// One running program per data folder, through a name on the session bus: two programs writing
// the same page storage would each write back their whole record over the other's. A later
// start asks the running one to show its window and ends.
//
// Any program on the bus can take the name first. A later start therefore asks the name's
// holder who it is, and only a holder that answers as Velkor within a second is asked to show
// itself (with nothing but that request: no working directory, no environment). Otherwise the
// program starts anyway, without the guarantee, and says so.
class SingleInstance {
  public:
    // Claims the name for the data folder. Without a session bus the program runs on its own.
    static std::unique_ptr<SingleInstance> claim(std::string_view identifier,
                                                 const std::string& data_folder);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    SingleInstance(SingleInstance&&) = delete;
    SingleInstance& operator=(SingleInstance&&) = delete;

    // False when Velkor already runs on the same data; it has been asked to show itself.
    [[nodiscard]] bool primary() const { return primary_; }

    // Says on the error stream why a second start cannot be detected, or that Velkor already
    // runs; nothing when this program holds the name.
    void report() const;
    [[nodiscard]] const std::string& notice() const { return notice_; }

    // The application id used on the bus: the identifier, made unique to a data folder other
    // than the user's usual one so that separate folders never meet.
    static std::string application_id(std::string_view identifier, const std::string& data_folder,
                                      const std::string& usual_data_folder);

    // Where the holder of the name answers: the application's object path, and the interface
    // and method by which it says who it is (its application id, as a string).
    static std::string object_path(std::string_view application_id);
    static constexpr const char* instance_interface = "com.velkor.Instance";
    static constexpr const char* identify_method = "Identify";

  private:
    SingleInstance() = default;

    void answer_on(GObjectPtr<GDBusConnection> bus, const std::string& id);
    void become_primary(const std::string& id);
    void stop_answering();

    GObjectPtr<GDBusConnection> bus_;
    guint answer_filter_ = 0;
    GObjectPtr<GApplication> application_;
    bool primary_ = true;
    std::string notice_;
};

}  // namespace velkor::gtk
