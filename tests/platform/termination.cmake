# The termination watcher with real message boxes (offscreen).
if(NOT TARGET platform_termination)
  return()
endif()
add_executable(platform_termination_tests
  ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminationWatcherTest.cpp)
target_link_libraries(platform_termination_tests PRIVATE platform_termination platform_boxes Qt6::Widgets GTest::gtest)
gtest_discover_tests(platform_termination_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
