# tweetle against real faults of the sound server, each on a private server of
# its own: killed, stalled speaker, CPU load, full disk, SIGTERM while
# recording, and the real program losing its server.
if(NOT TARGET tweetle_app OR NOT TARGET tweetle_engine OR NOT TARGET platform_pulse)
  return()
endif()
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_executable(tweetle_server_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerFaultsTest.cpp)
target_link_libraries(tweetle_server_fault_tests PRIVATE tweetle_app tweetle_engine platform_pulse
  platform_services_doubles PkgConfig::PULSE_SIMPLE GTest::gtest)
target_compile_definitions(tweetle_server_fault_tests PRIVATE
  VE_SOUND_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/sound-server.sh")
if(TARGET tweetle)
  add_dependencies(tweetle_server_fault_tests tweetle)
  target_compile_definitions(tweetle_server_fault_tests PRIVATE TWEETLE_PROGRAM="$<TARGET_FILE:tweetle>")
endif()
gtest_discover_tests(tweetle_server_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
