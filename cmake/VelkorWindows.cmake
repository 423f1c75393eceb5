# What a Windows build adds: the version in Windows' four-number form, the program's resources
# (icon, version information, manifest) and the NSIS installer.

# x.y.z.0 from the reported version (a pre-release or build part has no place in it).
if(NOT VELKOR_REPORTED_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "The version ${VELKOR_REPORTED_VERSION} does not start with x.y.z")
endif()
set(VELKOR_FILE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(VELKOR_FILE_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

# Made once from icons/*.png by icons/generate.sh: 32, 16, 24, 48, 64 and 256 pixels, 32 bits.
set(VELKOR_WINDOWS_ICON "${PROJECT_SOURCE_DIR}/icons/velkor.ico")

# An object library holding the compiled resources, linked into velkor.exe (and into the test
# that reads them back under Wine).
function(velkor_add_windows_resources target)
  set(out "${PROJECT_BINARY_DIR}/windows-resources")
  set(VELKOR_WINDOWS_MANIFEST "${out}/velkor.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/src/app/windows/velkor.manifest.in"
    "${VELKOR_WINDOWS_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/src/app/windows/velkor.rc.in" "${out}/velkor.rc" @ONLY)
  set_source_files_properties("${out}/velkor.rc" PROPERTIES
    OBJECT_DEPENDS "${VELKOR_WINDOWS_ICON};${VELKOR_WINDOWS_MANIFEST}")
  add_library(${target} OBJECT "${out}/velkor.rc")
endfunction()

# The class of velkor.exe's main window: the installer sends WM_CLOSE to windows of this class
# to close a running copy before replacing it.
set(VELKOR_WINDOW_CLASS "com.velkor.app.window")

find_program(VELKOR_MAKENSIS makensis)

# velkor_add_installer(<target> EXE <program> VERSION <x.y.z> OUTPUT <setup.exe>
#                      [GRACE_MS <ms>] [WEBVIEW2_LOADER <dll> WEBVIEW2_LICENSE <text>]
#                      [SIGN] [DEPENDS <targets or files>...] [ALL])
# Runs makensis over packaging/windows/velkor.nsi with the given program as velkor.exe; with
# SIGN, scripts/sign-windows.sh signs the uninstaller and the installer as makensis writes them.
function(velkor_add_installer target)
  cmake_parse_arguments(ARG "ALL;SIGN" "EXE;VERSION;OUTPUT;GRACE_MS;WEBVIEW2_LOADER;WEBVIEW2_LICENSE" "DEPENDS" ${ARGN})
  if(NOT VELKOR_MAKENSIS)
    message(FATAL_ERROR "makensis (Debian's nsis) is needed for the installer: scripts/setup.sh installs it")
  endif()
  if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "velkor_add_installer: VERSION ${ARG_VERSION} is not x.y.z")
  endif()
  set(file_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(script "${PROJECT_SOURCE_DIR}/packaging/windows/velkor.nsi")
  set(defines
    "-DVELKOR_EXE=${ARG_EXE}" "-DVELKOR_VERSION=${ARG_VERSION}"
    "-DVELKOR_FILE_VERSION=${file_version}" "-DVELKOR_ICON=${VELKOR_WINDOWS_ICON}"
    "-DVELKOR_OUTFILE=${ARG_OUTPUT}" "-DVELKOR_WINDOW_CLASS=${VELKOR_WINDOW_CLASS}")
  if(ARG_GRACE_MS)
    list(APPEND defines "-DVELKOR_CLOSE_GRACE_MS=${ARG_GRACE_MS}")
  endif()
  if(ARG_SIGN)
    list(APPEND defines "-DVELKOR_SIGN_COMMAND=${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh")
  endif()
  if(ARG_WEBVIEW2_LOADER)
    list(APPEND defines "-DVELKOR_WEBVIEW2_LOADER=${ARG_WEBVIEW2_LOADER}"
      "-DVELKOR_WEBVIEW2_LICENSE=${ARG_WEBVIEW2_LICENSE}")
    list(APPEND ARG_DEPENDS "${ARG_WEBVIEW2_LOADER}" "${ARG_WEBVIEW2_LICENSE}")
  endif()
  get_filename_component(output_dir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    # -INPUTCHARSET: the script is UTF-8 (French text); -V2: warnings and errors only.
    COMMAND "${VELKOR_MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8 ${defines} "${script}"
    DEPENDS "${script}" "${VELKOR_WINDOWS_ICON}" ${ARG_DEPENDS}
    COMMENT "Making the installer ${ARG_OUTPUT}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
  else()
    add_custom_target(${target} DEPENDS "${ARG_OUTPUT}")
  endif()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/VelkorWebView2.cmake")
