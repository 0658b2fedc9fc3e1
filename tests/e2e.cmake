# End to end: the game program built into the run directory, started by the
# test under its own Xvfb at depth 24 and played through XTest.  Each scenario
# is a ctest entry of its own so that ctest -j runs them side by side; each
# lasts as long as the game's pauses make it (about 10 to 30 s).
talo_test(e2e_test SOURCES e2e_test.cpp LIBS gamedriver)
target_compile_definitions(e2e_test PRIVATE XZAFI_PATH="$<TARGET_FILE:xzafi>")
add_dependencies(e2e_test xzafi)

foreach(scenario
    screens_moves:GameRun.ScreensMovesRotationAndEscape
    round:GameRun.RoundToNameEntryAndSavedTable
    nodata:GameRun.NoDataFiles
    repaint_x1:Scales/Repaint.*/x1
    repaint_x3:Scales/Repaint.*/x3)
  string(REPLACE ":" ";" parts ${scenario})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME e2e.${name}.depth24 COMMAND e2e_test --gtest_filter=${filter})
  set_tests_properties(e2e.${name}.depth24 PROPERTIES
    ENVIRONMENT "TALO_TEST_DEPTH=24;TALO_DATA_DIR=${TALO_RUN_DIR}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LABELS "game;e2e"
    TIMEOUT 120)
endforeach()
