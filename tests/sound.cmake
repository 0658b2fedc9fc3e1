# The tone routine and the game's sound effects, captured through an ALSA
# configuration that the test sets for its own process (a file over the null
# device), and without a device.  The game's module is linked in for its
# effects; Sbeep and the device writes are wrapped to time them.  Each case
# is a process of its own, as each sets ALSA's configuration for its process.
talo_test(sound_test SOURCES sound_test.cpp LIBS kill_game gamedriver)
target_link_options(sound_test PRIVATE -Wl,--wrap=Sbeep -Wl,--wrap=snd_pcm_writei)
target_compile_definitions(sound_test PRIVATE XZAFI_PATH="$<TARGET_FILE:xzafi>")
add_dependencies(sound_test xzafi)

foreach(scenario
    capture:Capturing.*
    missing_device:Alsa/NoDevice.*/missing_device
    no_configuration:Alsa/NoDevice.*/no_configuration)
  string(REPLACE ":" ";" parts ${scenario})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME sound.${name} COMMAND sound_test --gtest_filter=${filter})
  set_tests_properties(sound.${name} PROPERTIES
    ENVIRONMENT "TALO_TEST_DEPTH=24;TALO_DATA_DIR=${TALO_RUN_DIR}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LABELS "sound"
    TIMEOUT 120)
endforeach()
