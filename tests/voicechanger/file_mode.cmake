# tweetle's command line and file run, in-process: no display and no
# sound server.
if(NOT TARGET tweetle_file)
  return()
endif()

add_executable(tweetle_file_tests ${CMAKE_CURRENT_LIST_DIR}/FileModeTest.cpp)
target_link_libraries(tweetle_file_tests PRIVATE tweetle_file PkgConfig::SNDFILE GTest::gtest_main)
gtest_discover_tests(tweetle_file_tests DISCOVERY_TIMEOUT 60)
