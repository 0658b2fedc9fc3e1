talo_test(text_test DEPTHS ${TALO_DEPTHS} SOURCES text_test.cpp)
