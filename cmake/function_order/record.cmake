# The build that records which of the program's functions run, and in which
# order (ORVO_ORDER_RECORD, cmake/function_order/make_order.sh): the program's
# own code is compiled with -finstrument-functions, and whatever links it gets
# the recorder, which is itself built without the flag.
add_library(orvo_order_recorder STATIC ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp)
target_link_libraries(orvo_order_recorder PUBLIC ${CMAKE_DL_LIBS})
get_property(orvo_recorded_libraries GLOBAL PROPERTY ORVO_LIBRARIES)
foreach(target IN LISTS orvo_recorded_libraries ITEMS orvo_app)
  target_compile_options(${target} PRIVATE -finstrument-functions)
  target_link_libraries(${target} PUBLIC orvo_order_recorder)
endforeach()
target_compile_options(orvo PRIVATE -finstrument-functions)
