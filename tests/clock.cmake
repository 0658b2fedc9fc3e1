# Clock and waits; they need no window, so one depth is enough.  The time of
# day is faked in this binary only, by wrapping gettimeofday at link time.
talo_test(clock_test DEPTHS 24 SOURCES clock_test.cpp)
target_link_options(clock_test PRIVATE -Wl,--wrap=gettimeofday)
