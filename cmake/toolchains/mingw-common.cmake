# Shared by the mingw-w64 toolchain files, which set OMVI_MINGW_TRIPLE first.
set(CMAKE_C_COMPILER ${OMVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OMVI_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${OMVI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs carry the compiler's run-time libraries, so that they run without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
