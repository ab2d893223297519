# The memo pad. Rules without a page run anywhere; the editor bridge runs
# against real WebKitGTK pages (a scripted page served by the private scheme
# from a temporary folder, and the real editor page); the right-click
# monitor, the tab bar's pointer input and typing into the page go through
# the shared display and hold its lock.
quorvelai_add_test(memo_unit_tests LABEL unit
  SOURCES MemoEditorRulesTest.cpp
  LIBS quorvelai_ui)

quorvelai_add_test(memo_editor_bridge_tests LABEL web DISPLAY TIMEOUT 240
  SOURCES MemoEditorBridgeTest.cpp
  LIBS quorvelai_ui quorvelai_test_support)

quorvelai_add_test(memo_editor_page_tests LABEL web DISPLAY TIMEOUT 240
  SOURCES MemoEditorPageTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  RESOURCE_LOCK display)

quorvelai_add_test(memo_input_tests LABEL x11 DISPLAY TIMEOUT 240
  SOURCES MemoInputTest.cpp
  LIBS quorvelai_ui quorvelai_test_support
  RESOURCE_LOCK display)
