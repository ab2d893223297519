# The clipboard panel's tab view, its drop target and the drop shelf's adds.

# What drops resolve to and how the shelf copies and adds them.
quorvelai_add_test(clipboard_panel_drop_unit_tests LABEL unit
  SOURCES ClipboardDropPayloadsTest.cpp
  LIBS quorvelai_core)
target_include_directories(clipboard_panel_drop_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../Core)

# The tab view in real windows on private X servers of its own, driven with
# XTest; nothing of the shared display's pointer or clipboard is touched.
quorvelai_add_test(clipboard_panel_x11_tests LABEL x11 DISPLAY
  SOURCES ClipboardPanelTabViewTest.cpp
  LIBS quorvelai_ui
  TIMEOUT 180)
target_include_directories(clipboard_panel_x11_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../Core)
