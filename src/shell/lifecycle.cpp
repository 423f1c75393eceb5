/*
 * Decides whether this start is the primary instance, then returns either an application that only
 * reports and ends, or one that builds the shell in a fixed order. The Lifecycle constructor opens
 * the display, makes the components, builds the bridge and prepares the pages, marking each step
 * with reached. run opens the windows marked create and runs the loop, then takes down the windows
 * and the shared page state. The runtime learns of each window when it opens and through its
 * request's close callback.
 */
#include "shell/lifecycle.h"

#include <utility>
#include <vector>

#include "shell/component_registry.h"
#include "shell/runtime.h"
#include "shell/worker_pool.h"

namespace velkor::shell {

namespace {

// A start while the program already runs on the same data: the running one has been asked to
// show its window, and this one ends at once, having touched nothing but saying so: a second
// start that ends without a word looks like one that failed.
class AlreadyRunning final : public Application {
  public:
    explicit AlreadyRunning(std::unique_ptr<InstanceClaim> claim) : claim_(std::move(claim)) {}
    int run() override {
        claim_->report();
        return 0;
    }

  private:
    std::unique_ptr<InstanceClaim> claim_;
};

class Lifecycle final : public Application {
  public:
    // Relies on member order: back_end_ and pool_ are declared before runtime_, so both exist when
    // runtime_ takes the loop and the pool.
    Lifecycle(Builder builder, AppContext context, LifecycleOptions options,
              std::unique_ptr<BackEnd> back_end, std::unique_ptr<InstanceClaim> claim)
        : back_end_(std::move(back_end)),
          claim_(std::move(claim)),
          context_(std::make_unique<AppContext>(std::move(context))),
          mode_(options.mode),
          runtime_(back_end_->loop(), pool_, std::move(options.relaunch)) {
        back_end_->open_display(*context_);
        back_end_->reached("display-open");
        register_components(builder, *context_, components_);
        // dynamic_cast gives null for a null pointer or for a component of another type, so
        // prepare_pages may get null.
        opener_ = dynamic_cast<const OpenerComponent*>(components_.find("opener"));
        bridge_ = std::make_unique<Bridge>(*context_->commands, components_,
                                           builder.take_command_handler(), runtime_);
        back_end_->reached("components");
        back_end_->prepare_pages(*context_, *bridge_, opener_);
        back_end_->reached("web-context");
    }

    int run() override {
        claim_->report();
        for (const auto& description : context_->windows) {
            // When no window is to be created, the loop still runs until something quits it.
            if (description.create) {
                open_window(description);
            }
        }
        const int status = back_end_->run_loop();
        close_everything();
        return status;
    }

  private:
    void open_window(const WindowDescription& description) {
        // Copied so the close callback holds its own label rather than a reference into the
        // description.
        const std::string label = description.label;
        const WindowRequest request{description, local_origins(*context_, mode_),
                                    developer_tools(description, mode_),
                                    [this, label] { runtime_.window_closed(label); }};
        auto open = back_end_->open_window(request);
        // The runtime keeps only a pointer; close_everything removes it before the window is
        // destroyed.
        runtime_.add_window(open->window());
        back_end_->reached("window-created");
        open->load(start_url(*context_, description, mode_));
        back_end_->reached("load-uri");
        if (description.visible) {
            open->show();
            back_end_->reached("window-shown");
        }
        windows_.push_back(std::move(open));
    }

    // The windows first, then what their pages shared: the back end writes out what the page
    // stored before the program ends.
    void close_everything() {
        for (auto& open : windows_) {
            // Removed from the runtime before destruction so that it holds no dangling pointer.
            runtime_.remove_window(open->window().label());
            open->destroy_quietly();
        }
        windows_.clear();
        back_end_->close_pages();
    }

    // Declared first, so destroyed last: every other member goes before the back end.
    std::unique_ptr<BackEnd> back_end_;
    std::unique_ptr<InstanceClaim> claim_;
    std::unique_ptr<AppContext> context_;
    BuildMode mode_;
    WorkerPool pool_;
    ShellRuntime runtime_;
    ComponentRegistry components_;
    const OpenerComponent* opener_ = nullptr;
    std::unique_ptr<Bridge> bridge_;
    std::vector<std::unique_ptr<OpenWindow>> windows_;
};

}  // namespace

std::unique_ptr<Application> build_application(Builder builder, AppContext context,
                                               LifecycleOptions options,
                                               std::unique_ptr<BackEnd> back_end) {
    // The claim is taken before the display or any component exists. It moves into whichever
    // application is returned, so it is held while that one runs.
    auto claim = back_end->claim_instance(context);
    back_end->reached("single-instance");
    if (!claim->primary()) {
        return std::make_unique<AlreadyRunning>(std::move(claim));
    }
    return std::make_unique<Lifecycle>(std::move(builder), std::move(context), std::move(options),
                                       std::move(back_end), std::move(claim));
}

}  // namespace velkor::shell
