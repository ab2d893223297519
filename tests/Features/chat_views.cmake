# The chat web views, their page scripts and the stack that holds them: real
# WebKitGTK pages from a loopback server the tests start.
quorvelai_add_test(chat_web_view_tests LABEL web DISPLAY
  SOURCES ChatWebViewTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  TIMEOUT 240)
