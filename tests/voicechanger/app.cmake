# tweetle's window and audio loop (also on its own), through the audio test
# double and the service doubles (offscreen display).
if(NOT TARGET tweetle_app)
  return()
endif()

add_executable(tweetle_tests
  ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DuplexLoopTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DuplexLoopAloneTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReconnectTest.cpp)
target_link_libraries(tweetle_tests PRIVATE tweetle_app platform_fake platform_services_doubles platform_termination
  GTest::gtest)
gtest_discover_tests(tweetle_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
