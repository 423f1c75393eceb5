// The claim on the session bus that keeps one program per data folder, on a private dbus-daemon:
// a later start finds a running Velkor and asks it, with nothing but that request, to show
// itself; a name held first by any other program neither silences nor stops the start.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_single_instance.h"

namespace {

using velkor::gtk::adopt;
using velkor::gtk::GCharPtr;
using velkor::gtk::GErrorPtr;
using velkor::gtk::GObjectPtr;
using velkor::gtk::SingleInstance;

constexpr const char* identifier = "com.velkor.test";

// One private session bus for the whole program, taken down after the last test.
class PrivateSessionBus : public ::testing::Environment {
  public:
    void SetUp() override {
        GError* raw_error = nullptr;
        daemon_ = adopt(g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            &raw_error, "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr));
        const GErrorPtr error(raw_error);
        ASSERT_TRUE(daemon_) << error->message;
        const auto out =
            adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
        const GCharPtr address(
            g_data_input_stream_read_line_utf8(out.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(address);
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address.get(), TRUE);
        bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(bus_);
        // The bus goes down before this program ends, which must not end it.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    }
    void TearDown() override {
        bus_.reset();
        if (daemon_) {
            g_subprocess_force_exit(daemon_.get());
            static_cast<void>(g_subprocess_wait(daemon_.get(), nullptr, nullptr));
        }
    }
    static GDBusConnection* bus() { return bus_.get(); }

  private:
    GObjectPtr<GSubprocess> daemon_;
    static inline GObjectPtr<GDBusConnection> bus_;
};

const auto* const session_bus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A data folder of its own for every claim, so that no two tests share a name.
struct DataFolder {
    DataFolder() {
        static int count = 0;
        path = "/tmp/velkor-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++count) +
               "/" + identifier;
        id = SingleInstance::application_id(identifier, path, "");
    }
    std::string path;
    std::string id;
};

// The other program on the bus (single_instance_peer.cpp), killed when the test ends.
class Peer {
  public:
    explicit Peer(const std::vector<std::string>& arguments) {
        std::vector<const char*> argv{VELKOR_BUS_PEER};
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        process_ = adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr));
        if (process_) {
            out_ = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        }
    }
    ~Peer() {
        if (process_) {
            g_subprocess_force_exit(process_.get());
            static_cast<void>(g_subprocess_wait(process_.get(), nullptr, nullptr));
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Its next line of output; empty once it has ended.
    std::string line() {
        if (!out_) {
            return {};
        }
        const GCharPtr text(
            g_data_input_stream_read_line_utf8(out_.get(), nullptr, nullptr, nullptr));
        return text ? text.get() : "";
    }

    [[nodiscard]] std::string process() const {
        return g_subprocess_get_identifier(process_.get());
    }

    // Waits until it has stopped itself: it says "ready" just before, and a call that reached it
    // in between would be answered by its bus thread.
    [[nodiscard]] bool stopped() const {
        for (int attempt = 0; attempt < 500; ++attempt) {
            std::ifstream stat("/proc/" + process() + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            // The state follows the command name, which is in parentheses.
            const auto end = text.rfind(')');
            if (end != std::string::npos && text.size() > end + 2 && text[end + 2] == 'T') {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The method calls it has received so far, as it printed them: a last call of its own,
    // which the bus delivers after everything this program sent before, marks the end.
    std::vector<std::string> calls_received(const std::string& name) {
        static_cast<void>(adopt(g_dbus_connection_call_sync(
            PrivateSessionBus::bus(), name.c_str(), "/", "com.velkor.Test", "Done", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)));
        std::vector<std::string> calls;
        for (std::string call = line(); !call.empty(); call = line()) {
            if (call.starts_with("com.velkor.Test.Done ")) {
                return calls;
            }
            calls.push_back(call);
        }
        ADD_FAILURE() << "the peer ended before the last call";
        return calls;
    }

  private:
    GObjectPtr<GSubprocess> process_;
    GObjectPtr<GDataInputStream> out_;
};

std::string already_running(const std::string& process) {
    return "Velkor: already running on the same data (process " + process +
           "); its window was asked to come to the front\n";
}

TEST(SingleInstance, HoldsAFreeNameAndAnswersALaterStartAsVelkor) {
    const DataFolder folder;
    const auto instance = SingleInstance::claim(identifier, folder.path);
    EXPECT_TRUE(instance->primary());
    EXPECT_EQ(instance->notice(), "");

    // Answered although this program runs no main loop, as while it is still starting.
    Peer later({"velkor", identifier, folder.path});
    const std::string notice = already_running(std::to_string(::getpid()));
    EXPECT_EQ(later.line(), "ready secondary: " + notice.substr(0, notice.size() - 1));
}

TEST(SingleInstance, AsksARunningVelkorToShowItselfWithNothingButThatRequest) {
    const DataFolder folder;
    Peer running({"velkor", identifier, folder.path});
    ASSERT_EQ(running.line(), "ready primary");

    const auto instance = SingleInstance::claim(identifier, folder.path);
    EXPECT_FALSE(instance->primary());
    EXPECT_EQ(instance->notice(), already_running(running.process()));
    // No working directory, no environment: the activation alone, after asking who it is.
    EXPECT_EQ(running.calls_received(folder.id),
              (std::vector<std::string>{"com.velkor.Instance.Identify ()",
                                        "org.freedesktop.Application.Activate (@a{sv} {},)"}));
}

// The name held first by a program that is not Velkor: a GApplication of that id, one that
// says it is another application, one that never answers. The start goes on and says why.
TEST(SingleInstance, StartsAnywayAndSaysWhyWhenAnotherProgramHoldsTheName) {
    struct Case {
        const char* holder;
        const char* why;
    };
    for (const auto& [holder, why] : {
             Case{"gapplication", "which does not answer as Velkor ("},
             Case{"impostor", "which answers as another program (org.example.Other)"},
             Case{"stopped", "which gave no answer within a second"},
         }) {
        SCOPED_TRACE(holder);
        const DataFolder folder;
        Peer squatter({holder, folder.id});
        ASSERT_EQ(squatter.line(), "ready");
        if (std::string_view(holder) == "stopped") {
            ASSERT_TRUE(squatter.stopped());
        }

        const auto instance = SingleInstance::claim(identifier, folder.path);
        EXPECT_TRUE(instance->primary());
        const std::string& notice = instance->notice();
        EXPECT_TRUE(notice.starts_with("Velkor: the session bus name " + folder.id +
                                       " is held by process " + squatter.process() + ", " + why))
            << notice;
        EXPECT_TRUE(notice.ends_with(
            "; starting anyway, so a second start on the same data will not be detected\n"))
            << notice;
        if (std::string_view(holder) != "stopped") {
            EXPECT_EQ(squatter.calls_received(folder.id),
                      std::vector<std::string>{"com.velkor.Instance.Identify ()"});
        }
    }
}

}  // namespace
