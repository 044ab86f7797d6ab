# Services of tweetle: WAV recording, microphone mute, desktop, mail, homepage.
add_library(tweetle_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WavRecording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MicMute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellServices.cpp
)
target_include_directories(tweetle_services PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tweetle_services PUBLIC platform_services platform_audio platform_boxes Qt6::Core Qt6::Widgets)
