# Compiler cache and faster linker when the machine has them.
find_program(ORVO_CCACHE ccache)
if(ORVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVO_CCACHE})
endif()
find_program(ORVO_MOLD mold)
if(ORVO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Each function in a section of its own, so that the program's link can lay
# out the functions a running program uses side by side (src/app, its
# function order).
add_compile_options(-ffunction-sections)
# g++ 12 reports std::optional members as maybe-uninitialized where they are not.
add_compile_options(-Wno-maybe-uninitialized)
# Asio's and Beast's own headers trigger a few of these; our code is kept clean.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-interference-size>)
# The project's own code builds without a warning, and g++ keeps it so by
# failing on one. The libraries' headers are system headers, which do not
# warn. Not under the sanitizers: their instrumentation makes g++ report
# warnings the code does not have. Another compiler (clang) only warns.
option(ORVO_WARNINGS_AS_ERRORS "Fail the g++ build on a warning in the project's code" ON)
if(ORVO_WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ORVO_SANITIZE)
  add_compile_options(-Werror)
endif()
# Debug information is most of a build's size (a test program is three
# quarters DWARF). It is kept, compressed: in the object files (-gz) and in
# what the linker writes; gdb, addr2line and the sanitizers' symbolizers read
# it as it is. The static libraries are thin archives that point at the
# object files instead of holding a second copy of each.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz ORVO_HAS_GZ)
if(ORVO_HAS_GZ)
  add_compile_options(-gz)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
