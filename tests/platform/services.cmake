# The file, mixer and shell stand-ins and the file double's chunk rules.
add_executable(platform_services_tests
  ${CMAKE_CURRENT_LIST_DIR}/ServicesStandInsMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServicesStandInsTest.cpp)
target_link_libraries(platform_services_tests PRIVATE platform_services_doubles GTest::gtest)
gtest_discover_tests(platform_services_tests DISCOVERY_TIMEOUT 60)
