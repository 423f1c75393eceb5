#include "platform/gtk/gl_driver_warm_up.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace velkor::gtk {

namespace {

// A display on no window system: it loads the same driver as the window's would, without a
// second connection to the display server and without racing GTK's own on it.
EGLDisplay load_driver() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions == nullptr ||
        std::strstr(extensions, "EGL_MESA_platform_surfaceless") == nullptr) {
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        return EGL_NO_DISPLAY;
    }
    if (eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
        return EGL_NO_DISPLAY;
    }
    return display;
}

}  // namespace

GlDriverWarmUp::GlDriverWarmUp() : thread_([this] { display_ = load_driver(); }) {}

GlDriverWarmUp::~GlDriverWarmUp() {
    thread_.join();
    if (display_ != nullptr) {
        eglTerminate(static_cast<EGLDisplay>(display_));
    }
}

}  // namespace velkor::gtk
