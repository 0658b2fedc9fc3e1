# The PCX writer against the library's loadblock, and the game's graphics
# sheet as loadblock decodes it.  No window needed.
talo_test(pcx_roundtrip DEPTHS 24 SOURCES pcx_roundtrip_test.cpp LIBS pcxwrite)
add_dependencies(pcx_roundtrip sheet_file)
