// The program's resources, read back by a program that carries the very same compiled
// resources as velkor.exe, through the Windows functions Explorer and the loader use (under
// Wine here).
// windows.h first: the other Windows headers need its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each byte becomes one wide character of the same value, which keeps ASCII text such as the
// version macros unchanged, e.g. "1.2.3" gives L"1.2.3".
std::wstring widen_ascii(std::string_view text) { return {text.begin(), text.end()}; }

// Reads the version block of this test executable itself, which carries the same resources as
// velkor.exe: the size is asked first, then the block of that size. A failed step is recorded as a
// test failure but does not stop the function.
std::vector<std::byte> own_version_info() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_GT(length, 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    EXPECT_GT(size, 0u) << "no version resource";
    std::vector<std::byte> data(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
    return data;
}

// Builds a query such as \StringFileInfo\000004b0\CompanyName and copies the value up to its
// terminating null. An absent value comes back as "(missing)", so a comparison fails with readable
// text instead of touching a null pointer.
std::wstring version_string(std::vector<std::byte>& info, std::wstring_view block,
                            std::wstring_view name) {
    const std::wstring query =
        L"\\StringFileInfo\\" + std::wstring{block} + L"\\" + std::wstring{name};
    void* value = nullptr;
    UINT characters = 0;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &characters) || value == nullptr)
        return L"(missing)";
    return std::wstring{static_cast<const wchar_t*>(value)};
}

// The layout of an RT_GROUP_ICON resource (GRPICONDIR and its entries) as Windows stores it.
#pragma pack(push, 2)
struct IconGroupEntry {
    // Natural alignment would pad this entry to 16 bytes; packed to 2 it is 14, as stored. A width
    // or height of 0 stands for 256, since a byte cannot hold it.
    BYTE width;
    BYTE height;
    BYTE colour_count;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    // The size of the RT_ICON image; id names that RT_ICON resource.
    DWORD bytes;
    WORD id;
};
// Six bytes; type is 1 for icons and 2 for cursors.
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Looks only in this executable's own module. The view points into the module's loaded resource
// data rather than a copy, and is empty when the resource is not found.
std::string_view resource_bytes(LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(nullptr, name, type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(nullptr, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

}  // namespace

TEST(Resources, VersionInformationCarriesTheIdentityAndTheProjectVersion) {
    auto info = own_version_info();
    const std::wstring version = widen_ascii(VELKOR_REPORTED_VERSION);
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"CompanyName", L"velkor"}, {L"FileDescription", L"Velkor"}, {L"ProductName", L"Velkor"},
        {L"FileVersion", version},   {L"ProductVersion", version},
    };
    for (const auto& [name, expected] : strings) {
        // Block 000004b0 is language 0 with code page 0x04b0 (1200), the pair the Translation
        // check below expects.
        EXPECT_EQ(version_string(info, L"000004b0", name), expected) << name;
    }

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes hold exactly one language and code-page pair.
    ASSERT_EQ(length, 4u);
    const auto* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0) << "language";
    EXPECT_EQ(translation[1], 1200) << "code page";

    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, widen_ascii(VELKOR_FILE_VERSION));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Resources, IconGroupHoldsSixTrueColourImagesWithThe32PixelOneFirst) {
    const auto group =
        resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_GE(group.size(), sizeof(IconGroupHeader));
    IconGroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1) << "icon, not cursor";
    ASSERT_EQ(header.count, 6);
    // With six entries the group must be 6 + 6 × 14 = 90 bytes, which also proves the packed
    // layout matches.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));

    std::set<int> sizes;
    for (int i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        // 0 in the directory means 256 pixels.
        const int size = entry.width == 0 ? 256 : entry.width;
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, size);
        EXPECT_EQ(entry.bit_count, 32) << size << " pixels";
        if (i == 0) {
            EXPECT_EQ(size, 32) << "the first image";
        }
        // Each image is there, at the size the directory gives.
        EXPECT_EQ(
            resource_bytes(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */).size(),
            entry.bytes);
        sizes.insert(size);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));

    // Asking group 1 for 32 × 32 lets the loader choose the image. The colour bitmap's width then
    // shows that a 32-pixel image came back.
    const HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO icon_info{};
    ASSERT_TRUE(GetIconInfo(icon, &icon_info));
    BITMAP colour{};
    ASSERT_TRUE(GetObjectW(icon_info.hbmColor, sizeof colour, &colour));
    EXPECT_EQ(colour.bmWidth, 32);
    // GetIconInfo makes both bitmaps for the caller, who must delete them along with the icon.
    DeleteObject(icon_info.hbmColor);
    DeleteObject(icon_info.hbmMask);
    DestroyIcon(icon);
}

TEST(Resources, ManifestAsksForCommonControls6PerMonitorV2AndNoElevation) {
    const auto manifest =
        resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_FALSE(manifest.empty());
    // PerMonitorV2 is only accepted inside the 2016 WindowsSettings namespace, so the namespace is
    // part of the match.
    EXPECT_NE(manifest.find("<dpiAwareness "
                            "xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">PerMonitorV2</dpiAwareness>"),
              std::string_view::npos);
    // asInvoker runs the program with the starting user's rights, with no elevation prompt.
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string_view::npos);

    // Version 6 of the common controls is only loaded when the manifest names this assembly
    // identity, public key token included.
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string_view::npos);
    EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string_view::npos);
    // What Windows does with it (version 6 of the common controls loaded, a per-monitor v2
    // context) is not checked here: Wine 8 applies neither from an executable's manifest.
}
