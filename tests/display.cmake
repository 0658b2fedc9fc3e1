# Window, frame buffer and copies to the window, at every screen depth.
talo_test(display_test DEPTHS ${TALO_DEPTHS} SOURCES display_test.cpp)

# mode's fatal exits when the frame buffer or its image cannot be allocated;
# the allocations are made to fail by wrapping them at link time.
talo_test(display_alloc_test DEPTHS 24 SOURCES display_alloc_test.cpp)
target_link_options(display_alloc_test PRIVATE -Wl,--wrap=malloc -Wl,--wrap=XCreateImage)
