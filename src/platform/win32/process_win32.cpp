// Windows: the process services of platform/process.h.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"

namespace velkor::platform {

namespace {

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

}  // namespace

std::string executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool relaunch(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty()) {
        return false;
    }
    const std::wstring program = widen(executable);
    std::wstring command_line;
    append_quoted(command_line, program);
    for (const auto& argument : arguments) {
        command_line.push_back(L' ');
        append_quoted(command_line, widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // bInheritHandles FALSE: the new program gets none of this process's handles.
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process) == FALSE) {
        return false;
    }
    const win32::KernelHandle thread(process.hThread);
    const win32::KernelHandle child(process.hProcess);
    return true;
}

const std::vector<std::string>& inspector_variables() {
    // WebView2 opens the page to a remote debugger through its browser arguments.
    static const std::vector<std::string> names = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                                   "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"};
    return names;
}

void remove_inspector_variables() {
    for (const auto& name : inspector_variables()) {
        SetEnvironmentVariableW(widen(name).c_str(), nullptr);
        _wputenv_s(widen(name).c_str(), L"");
    }
}

}  // namespace velkor::platform
