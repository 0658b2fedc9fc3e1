# Runs lintian on the .deb files in DIR: no error, and no warning but the
# ones the README's packaging section lists with the reason each stays.
#   cmake -DDIR=<directory of the packages> -P check_lintian.cmake
set(accepted
  # Not uploaded to Debian, so no ITP bug to close.
  initial-upload-closes-no-bugs)

file(GLOB packages ${DIR}/*.deb)
if(NOT packages)
  message(FATAL_ERROR "no packages in ${DIR}")
endif()
execute_process(COMMAND lintian --fail-on none ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian did not run (status ${status}):\n${out}${err}")
endif()
message("${out}")
string(REPLACE "\n" ";" lines "${out}")
set(faults "")
foreach(l IN LISTS lines)
  if(l MATCHES "^E: ")
    list(APPEND faults "${l}")
  elseif(l MATCHES "^W: [^:]+: ([a-z0-9-]+)")
    list(FIND accepted ${CMAKE_MATCH_1} known)
    if(known LESS 0)
      list(APPEND faults "${l}")
    endif()
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "lintian:\n${faults}")
endif()
