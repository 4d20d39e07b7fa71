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
# g++ 12 reports std::optional members as maybe-uninitialized where they are not.
add_compile_options(-Wno-maybe-uninitialized)
# Asio's and Beast's own headers trigger a few of these; our code is kept clean.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-interference-size>)
