# Run by cpack on the staged files before it packs them, stripping them as
# Debian's own tools do: programs lose their symbols, static libraries their
# debug information, both the .comment and .note sections.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${staged})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")        # ELF
    set(how --strip-unneeded)
  elseif(magic STREQUAL "213c617263683e0a")   # "!<arch>\n": a static library
    set(how --strip-debug --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND strip ${how} --remove-section=.comment --remove-section=.note ${file}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endforeach()
