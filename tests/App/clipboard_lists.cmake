# The clipboard panel's lists, their row style and empty state, and the snippet
# registration card; the Japanese formatting they show.
pkg_check_modules(CLIPBOARD_LISTS_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
quorvelai_add_test(clipboard_format_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../Core/LocalizedFormatTest.cpp
  LIBS quorvelai_core PkgConfig::CLIPBOARD_LISTS_ICU)

# Real windows, the real clipboard and the pointer of the shared display:
# these tests hold the "display" lock.
quorvelai_add_test(clipboard_lists_x11_tests LABEL x11 DISPLAY
  SOURCES ClipboardListViewsTest.cpp ClipboardRegistrationSettingsViewTest.cpp
  LIBS quorvelai_ui PkgConfig::GTKMM
  RESOURCE_LOCK display
  TIMEOUT 180)
target_include_directories(clipboard_lists_x11_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../Core)
