# Their windows are mapped on the shared display, where they could cover the
# windows of tests that click and type: they hold the display lock.
quorvelai_add_test(chat_download_tests LABEL web DISPLAY
  SOURCES ChatDownloadTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  TIMEOUT 240
  RESOURCE_LOCK display)
