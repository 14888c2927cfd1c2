# `cpack -G DEB` (scripts/package): velmo-day_<version>_<arch>.deb, installing the layout of Install.cmake
# under /usr, with its dependencies read from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-day)
set(CPACK_PACKAGE_VERSION "${VELMO_DAY_VERSION}")
set(CPACK_PACKAGE_VENDOR "Okrat")
set(CPACK_PACKAGE_CONTACT "Okrat <support@velmo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray calendar: today's date, the month, events and reminders")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmo Day shows today's date in the system tray and opens a month panel with the day's events and
reminders from the user's vdir calendars (khal, todoman, vdirsyncer). It comes with rureredo, the
command line of the Velmo engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install scripts write the desktop entry's Exec line from the final prefix, not a staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray needs a host; the calendars are plain files, so nothing else is required at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")  # the shelf's TIFF and WebP images; shlibdeps adds the rest
# The tools the engine runs when they are there: NUT's upsc for a UPS, smartctl for drive health, pactl for sound.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nut-server, smartmontools, pulseaudio-utils")
include(CPack)
