# Cross build for 32-bit Windows with MinGW-w64 (win32 threads model).
set(lister_mingw_processor x86)
set(lister_mingw_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
