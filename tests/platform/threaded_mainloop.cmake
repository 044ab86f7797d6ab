# The sound server's thread alone: its lock, waits and wakes, without a server.
if(NOT TARGET platform_pulse_connection)
  return()
endif()
add_executable(platform_mainloop_tests ${CMAKE_CURRENT_LIST_DIR}/ThreadedMainloopTest.cpp)
target_link_libraries(platform_mainloop_tests PRIVATE platform_pulse_connection GTest::gtest_main)
gtest_discover_tests(platform_mainloop_tests DISCOVERY_TIMEOUT 60)
