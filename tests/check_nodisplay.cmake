# Starting with no reachable display, run by ctest as
#   cmake -DPROBE=<nodisplay_probe> -DNO_SERVER=<display number> -P check_nodisplay.cmake
# DISPLAY names a socket no server listens on.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DISPLAY=:${NO_SERVER} ${PROBE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "Imposible abrir display \n")
if(NOT status STREQUAL "1" OR NOT out STREQUAL "" OR NOT err STREQUAL want)
  message(FATAL_ERROR "status [${status}] (want 1)\nstdout [${out}] (want nothing)\n"
                      "stderr [${err}] (want [${want}])")
endif()
