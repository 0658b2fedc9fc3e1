talo_test(palette_test DEPTHS ${TALO_DEPTHS} SOURCES palette_test.cpp)
