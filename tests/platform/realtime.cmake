# Real-time scheduling of the audio thread: by the kernel, and by a fake
# RealtimeKit on a private system bus for a probe run as another user.
if(NOT TARGET platform_realtime)
  return()
endif()
add_executable(realtime_probe ${CMAKE_CURRENT_LIST_DIR}/RealtimeProbe.cpp)
target_link_libraries(realtime_probe PRIVATE platform_realtime Qt6::Core)
add_executable(platform_realtime_tests
  ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RealtimeThreadTest.cpp)
target_link_libraries(platform_realtime_tests PRIVATE platform_realtime Qt6::Widgets Qt6::DBus GTest::gtest)
target_compile_definitions(platform_realtime_tests PRIVATE VE_REALTIME_PROBE="$<TARGET_FILE:realtime_probe>")
add_dependencies(platform_realtime_tests realtime_probe)
gtest_discover_tests(platform_realtime_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
