# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix-threads flavour, which
# gives std::thread and std::mutex), used as -DCMAKE_TOOLCHAIN_FILE by scripts/build-windows.sh.
#
# VELKOR_WINDOWS_DEPS names the prefix that scripts/windows-deps.sh fills (curl, libsodium,
# brotli, nlohmann-json, ...); every library and package is looked up there and nowhere in the
# Linux system, whose headers would not suit Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKOR_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VELKOR_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELKOR_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see this file again, without the cache of the outer project: passing the
# prefix through the environment keeps it known there too.
if(DEFINED VELKOR_WINDOWS_DEPS)
  set(ENV{VELKOR_WINDOWS_DEPS} "${VELKOR_WINDOWS_DEPS}")
elseif(DEFINED ENV{VELKOR_WINDOWS_DEPS})
  set(VELKOR_WINDOWS_DEPS "$ENV{VELKOR_WINDOWS_DEPS}")
else()
  message(FATAL_ERROR "Set VELKOR_WINDOWS_DEPS to the prefix made by scripts/windows-deps.sh")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKOR_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "/usr/${VELKOR_MINGW_TRIPLET}" "${VELKOR_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${VELKOR_WINDOWS_DEPS}")

# pkg-config reads the prefix's .pc files only (PKG_CONFIG_LIBDIR replaces the system's search
# path, where PKG_CONFIG_PATH would only add to it).
set(ENV{PKG_CONFIG_LIBDIR} "${VELKOR_WINDOWS_DEPS}/lib/pkgconfig:${VELKOR_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# CTest (and gtest_discover_tests) run the cross-built test programs under Debian's Wine. The
# wrapper gives every build folder a Wine prefix of its own and keeps Wine's logging quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
