# The font builder: runs mkfont on the project's art and on small broken
# fixtures.  Needs no X server.
add_executable(font_tool_test ${CMAKE_CURRENT_LIST_DIR}/font_tool_test.cpp)
target_compile_options(font_tool_test PRIVATE ${TALO_WARNINGS})
target_link_libraries(font_tool_test PRIVATE GTest::gtest_main)
target_compile_definitions(font_tool_test PRIVATE
  MKFONT_PATH="$<TARGET_FILE:mkfont>"
  FONT_ART_PATH="${PROJECT_SOURCE_DIR}/data/font/glyphs.txt")
add_dependencies(font_tool_test mkfont)
add_test(NAME font_tool COMMAND font_tool_test)
set_tests_properties(font_tool PROPERTIES LABELS "tools" TIMEOUT 60)
