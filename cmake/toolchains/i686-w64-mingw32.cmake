# 32-bit Windows with mingw-w64. The -posix compilers are the ones whose C++ library has
# std::thread and std::mutex; everything is linked statically so that a program needs
# no runtime DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The oldest Windows the build supports is Windows 7: the system headers offer nothing
# newer, so a call that an older system lacks cannot slip in.
set(RL_WINDOWS_VERSION_FLAGS "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT "${RL_WINDOWS_VERSION_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${RL_WINDOWS_VERSION_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
