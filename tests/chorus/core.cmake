# Tests of the chorus core (FFT unit and voice transformation).
add_executable(chorus_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/DosfftTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoicesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AllocationCounter.cpp)
target_link_libraries(chorus_core_tests PRIVATE chorus_core GTest::gtest_main)
gtest_discover_tests(chorus_core_tests DISCOVERY_TIMEOUT 60)
