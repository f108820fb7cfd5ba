# The Debian package, made by CPack from the install tree of a release build
# (./dev package): its library dependencies are read from what the program
# links, plus the programs it runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VERSION ${ZORVEL_VERSION})
set(CPACK_PACKAGE_VENDOR Zorvel)
set(CPACK_PACKAGE_CONTACT "Zorvel <support@zorvel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "organised voice communication for teams")
set(CPACK_PACKAGE_DESCRIPTION "Zorvel connects the members of an organisation on its voice networks:
join the networks of an operation, hear them mixed by each network's policy
and talk on one of them by push-to-talk or voice activation. It also runs the
organisation's radio station from a local media library.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zorvel.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, xdg-utils")
# The HUD draws its participants sign from this font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
