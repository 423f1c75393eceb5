# The WebView2 SDK, from the NuGet package that scripts/windows-webview2-sdk.sh restores: checked
# here against the SHA-512 pinned in packaging/windows/webview2/WebView2Sdk.proj, then only its
# header, its x64 loader and its licence are taken out of the checked package itself (never out
# of NuGet's unpacked copy, which nothing checks), into the build folder.
#
# Gives the target velkor_webview2_sdk (the header), VELKOR_WEBVIEW2_LOADER (WebView2Loader.dll,
# also copied beside velkor.exe at the top of the build folder) and VELKOR_WEBVIEW2_LICENSE.
set(sdk_project "${PROJECT_SOURCE_DIR}/packaging/windows/webview2/WebView2Sdk.proj")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sdk_project}")
file(READ "${sdk_project}" sdk_project_text)
string(REGEX MATCH "<VelkorWebView2Version>([^<]+)<" _ "${sdk_project_text}")
set(VELKOR_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
string(REGEX MATCH "<VelkorWebView2Sha512>([0-9a-f]+)<" _ "${sdk_project_text}")
set(sdk_sha512 "${CMAKE_MATCH_1}")

if(DEFINED ENV{NUGET_PACKAGES})
  set(nuget_packages "$ENV{NUGET_PACKAGES}")
else()
  set(nuget_packages "$ENV{HOME}/.nuget/packages")
endif()
set(sdk_package
  "${nuget_packages}/microsoft.web.webview2/${VELKOR_WEBVIEW2_VERSION}/microsoft.web.webview2.${VELKOR_WEBVIEW2_VERSION}.nupkg")
if(NOT EXISTS "${sdk_package}")
  message(FATAL_ERROR "No WebView2 SDK ${VELKOR_WEBVIEW2_VERSION} in ${nuget_packages}: "
    "run scripts/windows-webview2-sdk.sh (scripts/setup.sh does)")
endif()
file(SHA512 "${sdk_package}" sdk_actual)
if(NOT sdk_actual STREQUAL sdk_sha512)
  message(FATAL_ERROR "${sdk_package} does not match the SHA-512 pinned in ${sdk_project}")
endif()

set(sdk_dir "${PROJECT_BINARY_DIR}/webview2-sdk")
if(NOT EXISTS "${sdk_dir}/${sdk_sha512}")
  file(REMOVE_RECURSE "${sdk_dir}")
  file(ARCHIVE_EXTRACT INPUT "${sdk_package}" DESTINATION "${sdk_dir}"
    PATTERNS build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt)
  # The header names mingw-w64's eventtoken.h with the capitals of Windows' SDK, which a
  # case-sensitive file system does not forgive.
  file(WRITE "${sdk_dir}/shim/EventToken.h" "#pragma once\n#include <eventtoken.h>\n")
  file(TOUCH "${sdk_dir}/${sdk_sha512}")
endif()

add_library(velkor_webview2_sdk INTERFACE)
target_include_directories(velkor_webview2_sdk SYSTEM INTERFACE
  "${sdk_dir}/build/native/include" "${sdk_dir}/shim")
set(VELKOR_WEBVIEW2_LOADER "${sdk_dir}/build/native/x64/WebView2Loader.dll")
set(VELKOR_WEBVIEW2_LICENSE "${sdk_dir}/LICENSE.txt")
# velkor.exe loads it from its own folder only.
configure_file("${VELKOR_WEBVIEW2_LOADER}" "${PROJECT_BINARY_DIR}/WebView2Loader.dll" COPYONLY)
