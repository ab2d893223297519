# The chat web views, their page scripts and the stack that holds them: real
# WebKitGTK pages from a loopback server the tests start. Focus and caret
# restoring depend on the keyboard focus of the shared display, so these tests
# hold its lock.
quorvelai_add_test(chat_web_view_tests LABEL web DISPLAY
  SOURCES ChatWebViewTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  RESOURCE_LOCK display
  TIMEOUT 240)
