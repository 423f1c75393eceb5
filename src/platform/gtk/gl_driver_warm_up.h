#pragma once

#include <thread>

// The GL driver loaded on a thread of its own while the host starts. WebKit initialises GL on
// the main thread when the first page is loaded, even with its shared-memory renderer; without
// a GPU that loads the software driver and the compiler library it is built on, whose
// relocation alone takes the main thread 100 to 300 ms right before the navigation can start.
// Loaded here first, the same libraries are already mapped when WebKit asks for them.
namespace velkor::gtk {

class GlDriverWarmUp {
  public:
    GlDriverWarmUp();
    // Waits for the thread, then lets the driver go: by then WebKit holds its own reference.
    ~GlDriverWarmUp();
    GlDriverWarmUp(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp(GlDriverWarmUp&&) = delete;
    GlDriverWarmUp& operator=(GlDriverWarmUp&&) = delete;

  private:
    // The display the driver was loaded for, or null when none could be made; an EGLDisplay,
    // kept untyped so that the header does not bring EGL's in.
    void* display_ = nullptr;
    std::thread thread_;
};

}  // namespace velkor::gtk
