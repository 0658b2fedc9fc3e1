# Game logic: the game's own source built a second time, with its main renamed
# so that the test runner's main drives it.  The time of day is wrapped so the
# tests can set the game's clock and make its pauses run fast.
talo_test(game_logic DEPTHS 24
  SOURCES game_logic_test.cpp ${CMAKE_SOURCE_DIR}/game/xzafi.cpp
  LABELS game)
target_compile_definitions(game_logic PRIVATE main=xzafi_main)
target_compile_options(game_logic PRIVATE -fno-builtin-y1)
target_link_options(game_logic PRIVATE -Wl,--wrap=gettimeofday)
