# The instant search: its prompt and search address without a display, and
# the panel with real WebKitGTK pages (fixtures at the provider's address and
# a loopback server in the test process).
quorvelai_add_test(instant_search_unit_tests LABEL unit
  SOURCES InstantSearchRequestTest.cpp
  LIBS quorvelai_ui)

pkg_check_modules(INSTANT_SEARCH_TEST_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
# Their windows are mapped on the shared display, where they could cover the
# windows of tests that click and type: they hold the display lock.
quorvelai_add_test(instant_search_panel_tests LABEL web DISPLAY
  SOURCES InstantSearchPanelTest.cpp
  LIBS quorvelai_ui quorvelai_test_support PkgConfig::INSTANT_SEARCH_TEST_SOUP
  TIMEOUT 240
  RESOURCE_LOCK display)
