# The header bar as widgets on the display, with a fake clock and a scripted
# screenshot service. Crossings and clicks go to the widgets directly and
# nothing global (pointer, focus, clipboard) is touched, so no display lock.
quorvelai_add_test(app_header_tests LABEL x11 DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppHeaderTest.cpp
  LIBS quorvelai_ui)

# A range screenshot from the header with the real capture program, text
# recognition and clipboard, driven with XTest; each test runs in a child
# whose display is a private X server, so the shared display is not touched.
quorvelai_add_test(app_header_screenshot_tests LABEL x11 DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppHeaderScreenshotTest.cpp
  LIBS quorvelai_ui PkgConfig::GDK_X11
  TIMEOUT 240)
target_compile_definitions(app_header_screenshot_tests PRIVATE
  QUORVELAI_SCREENCAPTURE_PROGRAM="$<TARGET_FILE:quorvelai-screencapture>")
add_dependencies(app_header_screenshot_tests quorvelai-screencapture)
