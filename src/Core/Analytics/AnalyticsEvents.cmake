# The analytics client's message, encoded with nanopb (libnanopb-dev, and the
# generator from the nanopb package). The generated code is used only by
# AnalyticsClient.cpp and the tests that decode what it sends.
find_package(nanopb CONFIG REQUIRED)
find_program(NANOPB_GENERATOR NAMES nanopb_generator nanopb_generator.py REQUIRED)

set(analytics_events_dir ${CMAKE_BINARY_DIR}/generated/Core/Analytics)
add_custom_command(
  OUTPUT ${analytics_events_dir}/AnalyticsEvents.pb.c ${analytics_events_dir}/AnalyticsEvents.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${analytics_events_dir}
  COMMAND ${NANOPB_GENERATOR} -q -D ${analytics_events_dir} AnalyticsEvents.proto
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/AnalyticsEvents.proto ${CMAKE_CURRENT_LIST_DIR}/AnalyticsEvents.options
  COMMENT "Generating the analytics message with nanopb")
target_sources(quorvelai_core PRIVATE ${analytics_events_dir}/AnalyticsEvents.pb.c)
target_link_libraries(quorvelai_core PUBLIC nanopb::protobuf-nanopb-static)
