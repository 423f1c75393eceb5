#pragma once

// The WebView2 SDK's interfaces (plain COM declarations). Its IIDs are defined in the header
// itself (selectany), and mingw-w64 has no __uuidof for them: code names each IID explicitly.
#include <objbase.h>
#include <windows.h>

// After the Windows headers it builds on.
#include <WebView2.h>
