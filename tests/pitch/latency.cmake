# The pitch engine's optional latency bound, over long runs at the application's settings.
add_executable(latency_tests ${CMAKE_CURRENT_LIST_DIR}/LatencyBoundTest.cpp)
target_link_libraries(latency_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(latency_tests DISCOVERY_TIMEOUT 60)
