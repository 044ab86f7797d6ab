# The wave-audio interface, its test double, the buffer queue and the message box.
if(NOT TARGET platform_fake)  # the Qt programs and platform layer are not built
  return()
endif()
add_executable(platform_audio_tests
  ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveAudioBasicsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeWaveAudioTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpscQueueTest.cpp)
target_link_libraries(platform_audio_tests PRIVATE platform_fake platform_boxes GTest::gtest)
gtest_discover_tests(platform_audio_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
