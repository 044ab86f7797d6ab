# tweetle end to end on the private sound server with the real engine. It
# plays into and records the shared virtual devices, so it runs alone.
if(NOT TARGET tweetle_app OR NOT TARGET tweetle_engine OR NOT TARGET platform_pulse)
  return()
endif()

add_executable(tweetle_sound_tests
  ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EndToEndTest.cpp)
target_link_libraries(tweetle_sound_tests PRIVATE tweetle_app tweetle_engine platform_pulse
  platform_services_doubles GTest::gtest)
gtest_discover_tests(tweetle_sound_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
