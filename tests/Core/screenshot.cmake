# The screenshot service with stand-ins for the window, the capture program,
# the clock and the clipboard.
quorvelai_add_test(screenshot_service_tests LABEL unit
  SOURCES ScreenshotCaptureServiceTest.cpp
  LIBS quorvelai_core)

# The service with the real capture program on an X server of the test's own.
quorvelai_add_test(screenshot_x11_tests LABEL x11
  SOURCES ScreenshotCaptureX11Test.cpp
  LIBS quorvelai_core
  TIMEOUT 180)
target_compile_definitions(screenshot_x11_tests PRIVATE
  QUORVELAI_SCREENCAPTURE_PROGRAM="$<TARGET_FILE:quorvelai-screencapture>")
add_dependencies(screenshot_x11_tests quorvelai-screencapture)
