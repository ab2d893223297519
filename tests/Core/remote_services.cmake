# The remote-configuration gate, its two clients and the service configuration
# file, on a fake fetcher and a wall clock the tests set.
quorvelai_add_test(remote_services_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteConfigTest.cpp
  LIBS quorvelai_core)

# The fetcher and the remote services against loopback HTTP(S) servers the
# tests start; no display.
quorvelai_add_test(http_fetcher_tests LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/Platform/HttpFetcherTest.cpp
  LIBS quorvelai_platform)
quorvelai_add_test(remote_services_loopback_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteServicesLoopbackTest.cpp
  LIBS quorvelai_core)

# The required-update overlay on the shared display, typed at and clicked
# through XTest: these tests hold the "display" lock.
quorvelai_add_test(required_update_overlay_tests LABEL x11 DISPLAY
  SOURCES ${CMAKE_SOURCE_DIR}/tests/App/RequiredUpdateOverlayViewTest.cpp
  LIBS quorvelai_ui
  RESOURCE_LOCK display)
