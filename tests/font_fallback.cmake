talo_test(font_fallback_test DEPTHS ${TALO_DEPTHS} SOURCES font_fallback_test.cpp)
