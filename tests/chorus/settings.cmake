# harmonette's stored slider positions and their number reader; no Qt.
if(NOT TARGET chorus_settings)
  return()
endif()
add_executable(chorus_settings_tests ${CMAKE_CURRENT_LIST_DIR}/SliderSettingsTest.cpp)
target_link_libraries(chorus_settings_tests PRIVATE chorus_settings GTest::gtest_main)
gtest_discover_tests(chorus_settings_tests DISCOVERY_TIMEOUT 60)
