# The file, mixer and shell stand-ins, the file double's chunk rules, the
# saving of the settings file and the logged causes of failures.
add_executable(platform_services_tests
  ${CMAKE_CURRENT_LIST_DIR}/ServicesStandInsMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServicesStandInsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogTest.cpp)
target_link_libraries(platform_services_tests PRIVATE platform_services_doubles platform_settings platform_log GTest::gtest)
gtest_discover_tests(platform_services_tests DISCOVERY_TIMEOUT 60)
