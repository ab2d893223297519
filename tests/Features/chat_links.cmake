quorvelai_add_test(chat_download_tests LABEL web DISPLAY
  SOURCES ChatDownloadTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  TIMEOUT 240)
