# The root view with real chat pages from a loopback server; real pointer
# clicks go through the shared display, so these hold the "display" lock.
quorvelai_add_test(chat_content_view_tests LABEL web DISPLAY TIMEOUT 240
  SOURCES ContentViewTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  RESOURCE_LOCK display)
