#pragma once

#include "platform/win32/com_object.h"
#include "platform/win32/webview2_sdk.h"

namespace velkor::win32 {

// The oldest runtime the program asks the loader for: the one that knows the interfaces it uses
// (custom schemes, the settings for autofill and accelerator keys).
inline constexpr const wchar_t* oldest_runtime_version = L"110.0.1587.40";

// The environment's options, with the application's scheme registered: velkor://localhost is a
// secure origin with an authority (local storage, crypto.randomUUID), like a web site's.
// The SDK's own options class needs WRL's implementation headers, which mingw-w64 lacks.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace velkor::win32
