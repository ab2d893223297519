# The header's popover state, without a display.
quorvelai_add_test(header_popover_state_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeaderPopoverStateTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSizeRatioTest.cpp
  LIBS quorvelai_ui)

# The header's cards as widgets on the display. Pointer crossings are sent to
# the widgets directly and nothing global (pointer, focus, clipboard) is
# touched, so no display lock is needed.
quorvelai_add_test(header_cards_tests LABEL x11 DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeaderCardsTest.cpp
  LIBS quorvelai_ui)
target_include_directories(header_cards_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Core)
