# Image blocks, PCX loading and block blitting, at every pixel size.
talo_test(blocks_test DEPTHS ${TALO_DEPTHS} SOURCES blocks_test.cpp)
# malloc calls from the library and the test objects go through the test's
# own wrapper, which records the sizes asked for and can make one fail.
target_link_options(blocks_test PRIVATE "LINKER:--wrap=malloc")

talo_test(blit_test DEPTHS ${TALO_DEPTHS} SOURCES blit_test.cpp)
