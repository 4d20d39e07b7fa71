# orvo_library(<folder> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [EXCLUDE <subfolders>...])
# One static library per folder under src/, named orvo_<folder>, built from
# every .cpp in that folder and its concept subfolders (server/http, ai/providers),
# but those of EXCLUDE (a subfolder built as a module of its own).
function(orvo_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  add_library(orvo_${folder} STATIC ${sources})
  target_include_directories(orvo_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvo_${folder} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVO_LIBRARIES orvo_${folder})
endfunction()

# orvo_test(<folder> [RECURSE] [DEPS <targets>...])
# One GoogleTest executable per folder under tests/, registered with CTest.
# RECURSE: the folder's sources lie in its sub-folders too (they mirror the
# sub-folders of src/<folder>), and include the folder's shared fixtures by
# their bare names.
function(orvo_test folder)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${folder} ${sources})
  if(ARG_RECURSE)
    target_include_directories(test_${folder} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(test_${folder} PRIVATE ${ARG_DEPS} GTest::gtest orvo_test_main GTest::gmock)
  gtest_discover_tests(test_${folder}
    DISCOVERY_MODE PRE_TEST
    # One variable only: a second one after a ';' would be read as a property
    # name and leave the time-out unset.
    PROPERTIES ENVIRONMENT "ORVO_BINARY=$<TARGET_FILE:orvo>"
               TIMEOUT 120)
endfunction()
