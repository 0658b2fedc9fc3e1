# Damaged data files, end to end: the game program started in a scratch
# directory with a missing, random, truncated or malformed data file, under
# its own Xvfb at depth 24.  Every case is a ctest entry of its own
# (damaged_files.Files/DamagedFiles...), so ctest -j runs them side by side;
# each lasts about 10 to 15 s.
talo_test(damaged_files_test SOURCES damaged_files_test.cpp LIBS gamedriver pcxwrite)
target_compile_definitions(damaged_files_test PRIVATE XZAFI_PATH="$<TARGET_FILE:xzafi>"
                           TALO_RUN_DIR="${TALO_RUN_DIR}")
add_dependencies(damaged_files_test xzafi)

# The case names are read from the table in the source (lines that open a
# case with its quoted name), so a new case gets its entry without an edit here.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/damaged_files_test.cpp case_lines
     REGEX "^    {\"[a-z0-9_]+\",")
foreach(line ${case_lines})
  string(REGEX REPLACE "^    {\"([a-z0-9_]+)\",.*" "\\1" name "${line}")
  add_test(NAME damaged_files.${name} COMMAND damaged_files_test
           --gtest_filter=Files/DamagedFiles.*/${name})
  set_tests_properties(damaged_files.${name} PROPERTIES
    ENVIRONMENT "TALO_TEST_DEPTH=24"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LABELS "game;e2e"
    TIMEOUT 120)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/damaged_files_test.cpp)
