# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need). Libraries come from the folder scripts/windows/deps.sh
# fills; BRINDLE_WIN_DEPS names it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT BRINDLE_WIN_DEPS)
  set(BRINDLE_WIN_DEPS "$ENV{BRINDLE_WIN_DEPS}")
endif()
if(NOT BRINDLE_WIN_DEPS)
  set(BRINDLE_WIN_DEPS /var/cache/brindle/mingw-deps)
endif()
set(BRINDLE_WIN_DEPS "${BRINDLE_WIN_DEPS}" CACHE PATH "Windows libraries built by scripts/windows/deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH "${BRINDLE_WIN_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${BRINDLE_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe per program: no MinGW runtime DLLs to ship or find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
