// A test stand-in for velkor.exe, which the installer tests install in its place (the real
// program needs the Edge web view, which Wine lacks). Like the real program it is a GUI program
// with a top-level window of the class the installer asks to close; it reports through marker
// files what happened to it:
//   <marker>.started  holds the version the stand-in was built as, once its window exists
//   <marker>.closed   written when it honoured WM_CLOSE (not written with --ignore-close)
// The marker is --marker's, or else VELKOR_STAND_IN_MARKER's: an installer starts the program
// without arguments, but with the environment of whoever started the installer.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string marker;
bool ignore_close = false;

void write_marker(const char* suffix, std::string_view text) {
    if (marker.empty()) return;
    std::ofstream{marker + suffix, std::ios::binary} << text;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            if (ignore_close) return 0;
            write_marker(".closed", "closed");
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* inherited = std::getenv("VELKOR_STAND_IN_MARKER")) {
        marker = inherited;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--marker" && i + 1 < argc) marker = argv[++i];
        if (argument == "--ignore-close") ignore_close = true;
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = VELKOR_WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0) return 3;
    const HWND window =
        CreateWindowExW(0, VELKOR_WINDOW_CLASS, L"Velkor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 4;
    write_marker(".started", VELKOR_STAND_IN_VERSION);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
