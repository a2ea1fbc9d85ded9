# What both MinGW-w64 toolchains set (win32 threads model), for the target
# that the including file names: lister_mingw_processor and
# lister_mingw_triplet.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${lister_mingw_processor})
set(CMAKE_C_COMPILER ${lister_mingw_triplet}-gcc-win32)
set(CMAKE_CXX_COMPILER ${lister_mingw_triplet}-g++-win32)
set(CMAKE_RC_COMPILER ${lister_mingw_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${lister_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
