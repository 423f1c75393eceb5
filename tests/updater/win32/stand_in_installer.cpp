// Stands in for the NSIS installer in the updater's tests: records where it was started from and
// with which command line, in the file named by VELKOR_STAND_IN_RECORD, then ends.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain() {
    const wchar_t* record = _wgetenv(L"VELKOR_STAND_IN_RECORD");
    if (record == nullptr) {
        return 2;
    }
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // UTF-16 as Windows gives it, one line each.
    const std::wstring text = std::wstring(program) + L"\n" + GetCommandLineW() + L"\n";
    FILE* file = _wfopen(record, L"wb");
    if (file == nullptr) {
        return 3;
    }
    std::fwrite(text.data(), sizeof(wchar_t), text.size(), file);
    std::fclose(file);
    return 0;
}
