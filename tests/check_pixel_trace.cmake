# The buffer writers' pixel trace against its golden digest, run by ctest as
#   cmake -DTRACE=<pixel_trace> -DGOLDEN=<pixel_trace.golden> -P check_pixel_trace.cmake
# and, to take the present writers' trace as the golden one after a change
# that alters pixels on purpose, with -DUPDATE=ON
# (cmake --build build --target pixel_trace_golden).
execute_process(COMMAND ${TRACE} --digest RESULT_VARIABLE status OUTPUT_VARIABLE digest)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "pixel_trace ended with status ${status}")
endif()
if(UPDATE)
  file(WRITE ${GOLDEN} "${digest}")
  message(STATUS "Wrote ${GOLDEN}")
  return()
endif()
file(READ ${GOLDEN} golden)
if(NOT digest STREQUAL golden)
  message(FATAL_ERROR "The buffer writers store other pixels or leave other cursors than the "
                      "golden trace says.\ngolden:\n${golden}\nnow:\n${digest}\n"
                      "The runs that differ point at the depth and size; the full traces "
                      "(pixel_trace > file, in this build and in one of the golden commit) "
                      "show the first call that differs.  A change meant to alter pixels "
                      "regenerates the golden digest: cmake --build <build> --target pixel_trace_golden")
endif()
