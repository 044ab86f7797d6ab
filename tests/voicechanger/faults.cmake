# Fault injection into tweetle's audio loop and recording through the audio
# and file test doubles.
if(NOT TARGET tweetle_app)
  return()
endif()
add_executable(tweetle_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultInjectionTest.cpp)
target_link_libraries(tweetle_fault_tests PRIVATE tweetle_app platform_fake platform_services_doubles GTest::gtest)
gtest_discover_tests(tweetle_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
