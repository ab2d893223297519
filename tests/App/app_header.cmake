# The header bar as widgets on the display, with a fake clock and a scripted
# screenshot service. Crossings and clicks go to the widgets directly and
# nothing global (pointer, focus, clipboard) is touched, so no display lock.
quorvelai_add_test(app_header_tests LABEL x11 DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppHeaderTest.cpp
  LIBS quorvelai_ui)
