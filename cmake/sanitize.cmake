# ORVO_SANITIZE=address,undefined or ORVO_SANITIZE=thread builds every library,
# test and the program with that sanitizer. Use a build folder of its own
# (./dev.sh sanitize does): the flags change every object file.
if(NOT ORVO_SANITIZE)
  return()
endif()
string(REPLACE "," ";" orvo_sanitizers "${ORVO_SANITIZE}")
foreach(s IN LISTS orvo_sanitizers)
  if(NOT s MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "ORVO_SANITIZE: unknown sanitizer '${s}' (use address,undefined or thread)")
  endif()
endforeach()
if("thread" IN_LIST orvo_sanitizers AND "address" IN_LIST orvo_sanitizers)
  message(FATAL_ERROR "ORVO_SANITIZE: thread and address cannot be combined; build them in two folders")
endif()
set(orvo_sanitize_flags -fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer)
if("undefined" IN_LIST orvo_sanitizers)
  # Undefined behaviour ends the process, so the test that reached it fails.
  list(APPEND orvo_sanitize_flags -fno-sanitize-recover=undefined)
endif()
add_compile_options(${orvo_sanitize_flags})
add_link_options(${orvo_sanitize_flags})
# -O1 keeps the instrumented programs quick to build and to run while stack
# traces stay exact; -g1 is line tables only, enough for the reports.
add_compile_options(-O1 -g1)
# g++ 12 cannot instrument atomic_thread_fence under TSan and says so for
# every file that includes Asio; the fences Asio uses sit beside real atomic
# operations, which TSan does see.
if("thread" IN_LIST orvo_sanitizers)
  add_compile_options(-Wno-tsan)
endif()
message(STATUS "Sanitizers: ${ORVO_SANITIZE}")
