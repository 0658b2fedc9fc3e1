# Starting with no reachable display.  Included by tests/CMakeLists.txt it
# registers the probe and its test; run with cmake -P it is the check itself.
if(CMAKE_SCRIPT_MODE_FILE)
  # DISPLAY names a socket no server listens on.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DISPLAY=:${NO_SERVER} ${PROBE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(want "Imposible abrir display \n")
  if(NOT status STREQUAL "1" OR NOT out STREQUAL "" OR NOT err STREQUAL want)
    message(FATAL_ERROR "status [${status}] (want 1)\nstdout [${out}] (want nothing)\n"
                        "stderr [${err}] (want [${want}])")
  endif()
  return()
endif()

add_executable(nodisplay_probe nodisplay_probe.cpp)
target_compile_options(nodisplay_probe PRIVATE ${TALO_WARNINGS})
target_link_libraries(nodisplay_probe PRIVATE taloxx)
add_test(NAME nodisplay
         COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:nodisplay_probe> -DNO_SERVER=59999
                 -P ${CMAKE_CURRENT_LIST_FILE})
