# harmonette's virtual microphone on private sound servers, in the window and
# in the program itself (next to tweetle).
if(NOT TARGET harmonette_ui OR NOT TARGET harmonette OR NOT TARGET tweetle OR NOT TARGET platform_pulse)
  return()
endif()
ve_add_sound_server_test(harmonette_virtualmic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/VirtualMicTest.cpp
  LIBS harmonette_ui platform_pulse platform_virtualmic_audio)
target_compile_definitions(harmonette_virtualmic_tests PRIVATE
  HARMONETTE_PROGRAM="$<TARGET_FILE:harmonette>" TWEETLE_PROGRAM="$<TARGET_FILE:tweetle>")
add_dependencies(harmonette_virtualmic_tests harmonette tweetle)
