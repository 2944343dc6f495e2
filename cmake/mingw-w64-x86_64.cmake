# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads) and
# the static libraries that scripts/windows/build-deps.sh puts into
# TAVRILON_WIN_DEPS (default ~/.cache/tavrilon-win-deps). Programs run under
# Wine, so CTest and test discovery work as on a native build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRILON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRILON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRILON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRILON_MINGW_TRIPLE}-windres)

if(NOT TAVRILON_WIN_DEPS)
  if(DEFINED ENV{TAVRILON_WIN_DEPS})
    set(TAVRILON_WIN_DEPS "$ENV{TAVRILON_WIN_DEPS}")
  else()
    set(TAVRILON_WIN_DEPS "$ENV{HOME}/.cache/tavrilon-win-deps")
  endif()
endif()
# try_compile projects read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRILON_WIN_DEPS)
set(TAVRILON_WIN_PREFIX "${TAVRILON_WIN_DEPS}/prefix")

set(CMAKE_FIND_ROOT_PATH "${TAVRILON_WIN_PREFIX}" /usr/${TAVRILON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, and static ones need the
# libraries they depend on listed too.
set(ENV{PKG_CONFIG_LIBDIR} "${TAVRILON_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to
# carry beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TAVRILON_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAVRILON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-test.sh;${TAVRILON_WINE}")
endif()
