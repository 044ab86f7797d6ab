# tweetle's command line and file run, in-process: no display and no
# sound server.
if(NOT TARGET tweetle_file)
  return()
endif()

add_executable(tweetle_file_tests ${CMAKE_CURRENT_LIST_DIR}/FileModeTest.cpp)
target_link_libraries(tweetle_file_tests PRIVATE tweetle_file PkgConfig::SNDFILE GTest::gtest_main)
gtest_discover_tests(tweetle_file_tests DISCOVERY_TIMEOUT 60)

# The file run against tweetle's window and loop with the real engine, through
# the audio test double (offscreen display).
if(NOT TARGET tweetle_app)
  return()
endif()
add_executable(tweetle_file_live_tests
  ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileMatchesLiveTest.cpp)
target_link_libraries(tweetle_file_live_tests PRIVATE
  tweetle_app tweetle_engine platform_fake platform_services_doubles GTest::gtest)
gtest_discover_tests(tweetle_file_live_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
