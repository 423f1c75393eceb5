#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The program's text is UTF-8; Windows takes and gives UTF-16. The conversion itself is plain
// C++, the same on every system, so that it is tested where the rest of the program is.
namespace velkor::platform {

// Windows' wide characters are UTF-16 code units; elsewhere char16_t stands for them.
#ifdef _WIN32
using Utf16Char = wchar_t;
#else
using Utf16Char = char16_t;
#endif
using Utf16String = std::basic_string<Utf16Char>;
using Utf16View = std::basic_string_view<Utf16Char>;

// Each ill-formed sequence of UTF-8 (a stray continuation byte, a cut-off sequence, an overlong
// form, a surrogate, a value above U+10FFFF) becomes one U+FFFD, as Windows' own conversion does.
Utf16String widen(std::string_view utf8);

// A lone surrogate, which Windows' names may hold, becomes U+FFFD.
std::string narrow(Utf16View utf16);

// A path from UTF-8 text. Built from a plain std::string, a path reads it in the ANSI code page
// on Windows (libstdc++ of mingw-w64 as MSVC's library), which mangles any name outside it.
inline std::filesystem::path utf8_path(std::string_view utf8) {
    return {std::u8string(utf8.begin(), utf8.end())};
}

// The UTF-8 text of a path, the other way.
inline std::string path_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace velkor::platform
