# The game's save killed at random moments.  The game module is built again
# for this test with its main renamed, so the test can call its save and load
# functions; the save needs no display.
add_library(kill_game OBJECT ${PROJECT_SOURCE_DIR}/game/xzafi.cpp)
target_compile_definitions(kill_game PRIVATE main=xzafi_main)
target_compile_options(kill_game PRIVATE ${TALO_WARNINGS} -fno-builtin-y1)
target_link_libraries(kill_game PUBLIC taloxx)

add_executable(kill_test kill_test.cpp)
target_compile_options(kill_test PRIVATE ${TALO_WARNINGS})
target_link_libraries(kill_test PRIVATE kill_game GTest::gtest_main)
add_test(NAME kill_test COMMAND kill_test)
set_tests_properties(kill_test PROPERTIES
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  LABELS "game;kill"
  TIMEOUT 300)
