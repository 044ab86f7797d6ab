# tweetle's virtual microphone on private sound servers, in the window and in
# the program itself.
if(NOT TARGET tweetle_app OR NOT TARGET tweetle OR NOT TARGET platform_pulse)
  return()
endif()
ve_add_sound_server_test(tweetle_virtualmic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TweetleTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/VirtualMicTest.cpp
  LIBS tweetle_app tweetle_engine platform_pulse platform_fake platform_services_doubles)
target_compile_definitions(tweetle_virtualmic_tests PRIVATE TWEETLE_PROGRAM="$<TARGET_FILE:tweetle>")
add_dependencies(tweetle_virtualmic_tests tweetle)
