#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/event_loop.h"
#include "shell/host_plan.h"
#include "shell/origin.h"
#include "shell/window.h"

// The application's life cycle, the same on every back end: the single-instance decision, the
// start order, the windows, the end and the restart. A back end (platform/gtk/, platform/win32/)
// supplies the hooks below and nothing of this order.
namespace velkor::shell {

// The program's claim on its data folder, held for as long as it runs: two programs writing the
// same page storage would each write back their whole record over the other's.
class InstanceClaim {
  public:
    virtual ~InstanceClaim() = default;
    // False when another program holds the folder; that one has been asked to show its window.
    [[nodiscard]] virtual bool primary() const = 0;
    // Once the program is built and about to run, or a second start is about to end: anything
    // the claim has to tell (that the program already runs, or that a second start could not be
    // detected). A program that fails to start says only why.
    virtual void report() const {}
};

// What the life cycle asks a back end to open for one window description.
struct WindowRequest {
    const WindowDescription& description;
    LocalOrigins origins;
    bool developer_tools = false;
    // The user, the system or the page closed the window; called on the main thread.
    std::function<void()> on_closed;
};

// One window with its page, as a back end opened it.
class OpenWindow {
  public:
    virtual ~OpenWindow() = default;
    virtual Window& window() = 0;
    virtual void load(const std::string& url) = 0;
    virtual void show() = 0;
    // Takes the window down at the end of the program without reporting it as closed.
    virtual void destroy_quietly() = 0;
};

// The hooks of a back end, called on the main thread in the order build_application and
// Application::run give. Any of the start hooks throws StartupError when it fails.
class BackEnd {
  public:
    virtual ~BackEnd() = default;

    virtual std::unique_ptr<InstanceClaim> claim_instance(const AppContext& context) = 0;
    // Before the components are made.
    virtual void open_display(const AppContext& context) = 0;
    // Once the bridge exists: the data folders and what the pages share (the web context).
    virtual void prepare_pages(const AppContext& context, Bridge& bridge,
                               const OpenerComponent* opener) = 0;
    virtual std::unique_ptr<OpenWindow> open_window(const WindowRequest& request) = 0;
    [[nodiscard]] virtual EventLoop& loop() = 0;
    // Runs the loop until loop().quit(); returns the status given to it.
    virtual int run_loop() = 0;
    // After the windows are gone: what the pages shared, so that what they stored is written out.
    virtual void close_pages() = 0;
    // A start-up step passed, for a back end that keeps a timeline of them.
    virtual void reached(std::string_view /*step*/) {}
};

struct LifecycleOptions {
    BuildMode mode;
    // Starts a new instance of the program and says whether it could.
    std::function<bool()> relaunch;
};

// Claims the data folder: when another program holds it, returns an application whose run()
// reports the claim and ends at once with status 0, having touched nothing else. Otherwise opens
// the display, makes the components in registration order followed by the shell's own, the bridge
// and what the pages share; run() then opens the windows, runs the loop and takes everything down
// in order. Throws StartupError.
std::unique_ptr<Application> build_application(Builder builder, AppContext context,
                                               LifecycleOptions options,
                                               std::unique_ptr<BackEnd> back_end);

}  // namespace velkor::shell
