# Evdev::evdev, the imported libevdev that the X11 backend reads the pads
# with: found through pkg-config, with the library's file as its location
# (so that the packages can name the Debian package that owns it), seen
# from every directory.  Read by
# the build and by taloConfig.cmake.
if(NOT TARGET Evdev::evdev)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TALO_EVDEV REQUIRED libevdev)
  find_library(TALO_EVDEV_LIBRARY NAMES evdev HINTS ${TALO_EVDEV_LIBRARY_DIRS} REQUIRED)
  add_library(Evdev::evdev UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Evdev::evdev PROPERTIES IMPORTED_LOCATION ${TALO_EVDEV_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES "${TALO_EVDEV_INCLUDE_DIRS}")
endif()
