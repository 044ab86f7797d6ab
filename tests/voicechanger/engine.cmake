# tweetle's adapter of the real pitch engine, without window or sound server.
if(NOT TARGET tweetle_engine)
  return()
endif()
add_executable(tweetle_engine_tests ${CMAKE_CURRENT_LIST_DIR}/PitchShifterEngineTest.cpp)
target_link_libraries(tweetle_engine_tests PRIVATE tweetle_engine GTest::gtest_main)
gtest_discover_tests(tweetle_engine_tests DISCOVERY_TIMEOUT 60)

# tweetle's adapter of the natural voice.
add_executable(tweetle_natural_voice_tests ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceEngineTest.cpp)
target_link_libraries(tweetle_natural_voice_tests PRIVATE tweetle_engine GTest::gtest_main)
gtest_discover_tests(tweetle_natural_voice_tests DISCOVERY_TIMEOUT 60)

# Both engines behind one, and the voice kept in the settings file.
add_executable(tweetle_voice_switch_tests ${CMAKE_CURRENT_LIST_DIR}/VoiceSwitchTest.cpp)
target_link_libraries(tweetle_voice_switch_tests PRIVATE tweetle_engine GTest::gtest_main)
gtest_discover_tests(tweetle_voice_switch_tests DISCOVERY_TIMEOUT 60)
