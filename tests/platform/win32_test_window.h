#pragma once

// The window Velkor opens (its configuration's values: the frameless 1280 by 800 window `main`,
// no smaller than 980 by 650, centred, titled Velkor), with an icon of its own pixels, and a pump
// for the messages the tests wait on.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/app_context.h"

namespace velkor::testing {

inline WindowDescription velkor_window() {
    WindowDescription window;
    window.label = "main";
    window.title = "Velkor";
    window.url = "index.html";
    window.width = 1280;
    window.height = 800;
    window.min_width = 980;
    window.min_height = 650;
    window.center = true;
    window.decorations = false;
    return window;
}

// 32 by 32 opaque pixels, a gradient so that no channel is uniform.
inline const WindowIcon& test_icon() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 8),
                                         static_cast<std::uint8_t>(y * 8), 0x80, 0xFF});
            }
        }
        return rgba;
    }();
    static const WindowIcon icon{32, 32, pixels};
    return icon;
}

// Wine, which runs these tests on Linux, leaves a few things of Windows out; the tests that need
// them say so and skip there.
inline bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline void pump_messages() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace velkor::testing
