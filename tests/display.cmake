# Window, frame buffer and copies to the window, at every screen depth.
talo_test(display_test DEPTHS ${TALO_DEPTHS} SOURCES display_test.cpp)
