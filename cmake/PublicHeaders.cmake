# lister_public_headers(<target> <header>...)
#
# Gives <target> an include directory that holds these headers alone, under
# their paths from the repository's root (linked, not copied, so that errors
# point at the sources). What links the target can include its public
# headers as "ravik/textstream.h" and reach nothing else of the tree: the
# repository's root is no include directory of any product target, so the
# layer's own headers cannot be included from above it.
function(lister_public_headers target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # Laid afresh: a header dropped from the list is gone from an existing
  # build tree too.
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS ARGN)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    cmake_path(GET relative PARENT_PATH folder)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${source} ${root}/${relative} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
