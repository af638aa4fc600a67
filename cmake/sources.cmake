# Every area collects its sources by glob, so adding a file to a folder needs
# no edit of a shared build file. Files named *_main.cpp hold a program's
# main() and stay out of the libraries that tests link.
function(collect_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_main\\.cpp$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()
