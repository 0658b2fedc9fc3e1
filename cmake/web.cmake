# The browser build with Debian's emscripten: its flags, and programs built
# with emcc from a normal (host) build.
#
#   TALO_WEB_COMPILE_OPTIONS, TALO_WEB_LINK_OPTIONS   the flags, for a target
#       of a build configured with emcmake (target_compile_options and
#       target_link_options), or for emcc itself
#   talo_web_program(target [OUTPUT_NAME name] SOURCES <files...>
#                    [JS_LIBRARIES <files...>] [ASYNC_IMPORTS <functions...>]
#                    [OPTIONS <emcc flags...>] [PAGES <files...>] DESTINATION <dir>)
#       builds name.js and name.wasm (name: the target's, unless given)
#       into DESTINATION with emcc from a host build, and copies the pages
#       (HTML, data) beside them; the target builds with ALL
#
# emcc works offline from the compiler's frozen cache in
# /usr/share/emscripten/cache, as root or not; its JavaScript optimizer needs
# Debian's node modules (acorn) on NODE_PATH.

set(TALO_WEB_COMPILE_OPTIONS
    -Oz
    # No exceptions: the code throws none, and their support costs about
    # 10 % of a small program's wasm.
    -fno-exceptions
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)

set(TALO_WEB_LINK_OPTIONS
    -Oz
    -fno-exceptions
    # The page is the only place it runs: no code for node or workers.
    -sENVIRONMENT=web
    # The program's loop sleeps; Asyncify unwinds it to the browser's event
    # loop at each sleep and rewinds it after.
    -sASYNCIFY
    # The smaller allocator: the program allocates little, once.
    -sMALLOC=emmalloc
    # The page hands the runtime only its output functions.
    "-sINCOMING_MODULE_JS_API=[print,printErr]")

find_program(TALO_EMCC emcc)
find_program(TALO_NODE NAMES node nodejs)

function(talo_web_program name)
  cmake_parse_arguments(W "" "DESTINATION;OUTPUT_NAME" "SOURCES;JS_LIBRARIES;ASYNC_IMPORTS;OPTIONS;PAGES" ${ARGN})
  if(NOT TALO_EMCC)
    message(FATAL_ERROR "talo_web_program: emcc not found (install emscripten)")
  endif()
  set(sources "")
  foreach(s ${W_SOURCES})
    get_filename_component(s ${s} ABSOLUTE)
    list(APPEND sources ${s})
  endforeach()
  set(libraries "")
  set(library_args "")
  foreach(l ${W_JS_LIBRARIES})
    get_filename_component(l ${l} ABSOLUTE)
    list(APPEND libraries ${l})
    list(APPEND library_args --js-library ${l})
  endforeach()
  set(import_args "")
  if(W_ASYNC_IMPORTS)
    # The JavaScript functions that sleep: Asyncify must unwind through them.
    string(REPLACE ";" "," imports "${W_ASYNC_IMPORTS}")
    set(import_args "-sASYNCIFY_IMPORTS=[${imports}]")
  endif()
  # The generator expression of the C++ flags is for targets; emcc from a
  # custom command takes the plain list.
  set(compile -Oz -fno-exceptions)
  if(NOT W_OUTPUT_NAME)
    set(W_OUTPUT_NAME ${name})
  endif()
  set(out ${W_DESTINATION}/${W_OUTPUT_NAME}.js)
  add_custom_command(OUTPUT ${out} ${W_DESTINATION}/${W_OUTPUT_NAME}.wasm
    COMMAND ${CMAKE_COMMAND} -E make_directory ${W_DESTINATION}
    COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs
            ${TALO_EMCC} ${compile} ${TALO_WEB_LINK_OPTIONS} ${import_args} ${library_args}
            ${W_OPTIONS} ${sources} -o ${out}
    DEPENDS ${sources} ${libraries}
    COMMENT "emcc ${W_OUTPUT_NAME}.js"
    VERBATIM)
  set(copies "")
  foreach(p ${W_PAGES})
    get_filename_component(p ${p} ABSOLUTE)
    get_filename_component(base ${p} NAME)
    add_custom_command(OUTPUT ${W_DESTINATION}/${base}
      COMMAND ${CMAKE_COMMAND} -E copy ${p} ${W_DESTINATION}/${base}
      DEPENDS ${p} VERBATIM)
    list(APPEND copies ${W_DESTINATION}/${base})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${out} ${copies})
endfunction()
