# The Debian package, built by CPack from the install rules (scripts/package):
# quorvelai_<version>_<arch>.deb with everything under /usr. Desktop, icon and
# AppStream caches are refreshed by the system's own triggers, so the package
# has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvelai)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norbleck)
set(CPACK_PACKAGE_CONTACT "quorvelai developers <quorvelai@norbleck.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The helper's bus policy, activation file and polkit action have absolute
# folders (/usr/share/dbus-1, /usr/share/polkit-1): staged, not written to the
# building machine. Staging installs under CPACK_INSTALL_PREFIX.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AI chat docked at the screen edge, with desktop tools")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvelai keeps three AI chat services in a window docked at the right edge
of the screen, with a Japanese interface. Around the chat live small desktop
tools: clipboard history and snippets, screenshots with text recognition, a
memo pad and an instant web search for copied text.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorvelai.norbleck.com/)
# The libraries come from the linked programs (dpkg-shlibdeps); these are what
# the application reads or starts besides them: the icon theme and its SVG
# loader, Japanese fonts, the text recognition languages and the external
# image encoders.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adwaita-icon-theme, librsvg2-common, fonts-noto-cjk, tesseract-ocr-jpn, tesseract-ocr-eng, pngquant, gifsicle, optipng")
# The privileged helper lets a caller through only when polkit's daemon says
# so: without it, keep-awake's sleep switch and restarting the desktop icons
# are refused to everyone, while the rest of the application works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd")

include(CPack)
