talo_test(draw_test DEPTHS ${TALO_DEPTHS} SOURCES draw_test.cpp)
