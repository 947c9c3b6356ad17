# The Debian package: `cpack -G DEB` in a build folder (scripts/package does
# it all). dpkg-shlibdeps works out the libraries from the binary; what it
# cannot see is loaded at run time by Qt or looked up by name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEL")
set(CPACK_PACKAGE_CONTACT "ZEL developers <zel@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the tempo and the voice pitch of recorded sound")
set(CPACK_PACKAGE_DESCRIPTION
"ZEL changes the tempo and the voice pitch of music and of the sound of
videos: mark a range of the waveform, listen to it, make it faster or
slower and the voice higher or lower, and save it as an MP3 file.
The interface is Korean.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform plugins (X11 and headless), the TIFF reader for the image pack,
# and the Korean font that stands in for the one the interface names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-nanum")
include(CPack)
