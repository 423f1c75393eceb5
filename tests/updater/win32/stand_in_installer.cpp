// Stands in for the NSIS installer in the updater's tests: records where it was started from and
// with which command line, in the file named by VELKOR_STAND_IN_RECORD, then ends.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain() {
    const wchar_t* record = _wgetenv(L"VELKOR_STAND_IN_RECORD");
    if (record == nullptr) {
        return 2;
    }
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    FILE* file = _wfopen(record, L"w, ccs=UTF-8");
    if (file == nullptr) {
        return 3;
    }
    std::fwprintf(file, L"%ls\n%ls\n", program, GetCommandLineW());
    std::fclose(file);
    return 0;
}
