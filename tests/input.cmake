# Key handlers, line input and pointer state; input does not depend on depth.
talo_test(input_test DEPTHS 8 24 SOURCES input_test.cpp)
