# tweetle against real faults of the sound server, each on a private server of
# its own: killed, stalled speaker, CPU load, full disk, SIGTERM while
# recording, and the real program losing its server.
if(NOT TARGET tweetle_app OR NOT TARGET tweetle_engine OR NOT TARGET platform_pulse)
  return()
endif()
ve_add_sound_server_test(tweetle_server_fault_tests PIPEWIRE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ServerFaultsTest.cpp
  LIBS tweetle_app tweetle_engine platform_pulse platform_services_doubles platform_termination)
if(TARGET tweetle)
  add_dependencies(tweetle_server_fault_tests tweetle)
  target_compile_definitions(tweetle_server_fault_tests PRIVATE TWEETLE_PROGRAM="$<TARGET_FILE:tweetle>")
endif()
