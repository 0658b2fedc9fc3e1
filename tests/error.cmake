# error's messages and the placeholder routines.
talo_test(error_test DEPTHS 8 24 SOURCES error_test.cpp)
