# Checks manual pages: each renders without a warning (groff -ww -man -z),
# and with HEADER, every call, global and constant the header declares is on
# a declaration line (.B) of NAMES_PAGE.
#   cmake -DPAGES=<page;...> [-DHEADER=<taloxx.h> -DNAMES_PAGE=<page>] -P check_man_pages.cmake
foreach(page ${PAGES})
  execute_process(COMMAND groff -ww -man -z ${page}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "groff on ${page} (status ${status}):\n${out}")
  endif()
endforeach()

if(NOT HEADER)
  return()
endif()

# The declared names: the variables of every extern line, the function of
# every prototype and the TALO_ constants.
file(STRINGS ${HEADER} lines)
set(names "")
foreach(l IN LISTS lines)
  if(l MATCHES "^extern \"C\"")
    continue()
  elseif(l MATCHES "^extern ([^;]*);")
    string(REPLACE "," ";" pieces "${CMAKE_MATCH_1}")
    foreach(piece IN LISTS pieces)
      if(piece MATCHES "([A-Za-z_][A-Za-z0-9_]*)(\\[[0-9]*\\])?[ ]*$")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  elseif(l MATCHES "^[A-Za-z][^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
    list(APPEND names ${CMAKE_MATCH_1})
  elseif(l MATCHES "^#define (TALO_[A-Z0-9_]+)")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH names count)
if(count LESS 20)
  message(FATAL_ERROR "read only ${count} names from ${HEADER}: ${names}")
endif()

file(STRINGS ${NAMES_PAGE} page_lines REGEX "^\\.B ")
string(JOIN "\n" declared ${page_lines})
set(missing "")
foreach(n IN LISTS names)
  if(NOT declared MATCHES "(^|[^A-Za-z0-9_])${n}([^A-Za-z0-9_]|$)")
    list(APPEND missing ${n})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${NAMES_PAGE} lists no declaration line for: ${missing}")
endif()
