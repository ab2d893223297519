# The capture program's runs as the application sees them, with stand-in
# programs; and text recognition with the real Tesseract data.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
quorvelai_add_test(screen_capture_unit_tests LABEL unit
  SOURCES ScreenCaptureToolTest.cpp TextRecognizerTest.cpp
  LIBS quorvelai_platform PkgConfig::PANGOCAIRO
  TIMEOUT 180)

# The real capture program on an X server of the test's own, driven with
# XTest: nothing on the shared display is touched.
quorvelai_add_test(screen_capture_x11_tests LABEL x11
  SOURCES ScreenCaptureProgramTest.cpp
  LIBS quorvelai_platform PkgConfig::GDK_X11
  TIMEOUT 180)
target_compile_definitions(screen_capture_x11_tests PRIVATE
  QUORVELAI_SCREENCAPTURE_PROGRAM="$<TARGET_FILE:quorvelai-screencapture>")
add_dependencies(screen_capture_x11_tests quorvelai-screencapture)
