// Where the user's data of the program lives on Windows: %LOCALAPPDATA%\<identifier>. Local,
// not roaming: the page's storage and the web view's files belong to this machine.

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_dialogs.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "shell/application.h"

namespace velkor::platform {

std::string user_data_folder(std::string_view identifier) {
    wchar_t* raw = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    const win32::TaskMemoryText folder(raw);
    if (FAILED(result) || !folder) {
        throw shell::StartupError("cannot find the user's local application data folder");
    }
    return narrow(folder.get()) + "\\" + std::string(identifier);
}

}  // namespace velkor::platform
