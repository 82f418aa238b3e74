# 32-bit Windows, the port's real target: Debian's mingw-w64 cross compiler with POSIX threads (std::thread).
# This machine cannot run 32-bit programs; the x86_64 twin runs the same tests under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OMVI_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
