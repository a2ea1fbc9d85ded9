# Cross build for 64-bit Windows with MinGW-w64 (win32 threads model).
set(lister_mingw_processor x86_64)
set(lister_mingw_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
