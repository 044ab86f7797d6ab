# tweetle: its window, audio loop and program entry. The window and loop are a
# library so that the tests drive them with the audio test double.
add_library(tweetle_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DuplexLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/tweetle.qrc
)
set_target_properties(tweetle_app PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(tweetle_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tweetle_app PUBLIC tweetle_file tweetle_services live_loop platform_audio platform_boxes platform_display_pacer platform_virtualmic_audio tweetle_remote remote_window_control remote_preset_menu remote_shortcut_control remote_tray Qt6::Widgets)

# The remote commands' table and what they do, without Qt.
add_library(tweetle_remote STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommands.h
  ${CMAKE_CURRENT_LIST_DIR}/TweetlePresets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TweetlePresets.h)
target_include_directories(tweetle_remote PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tweetle_remote PUBLIC remote_commands remote_presets remote_shortcuts)

# The real pitch engines (classic and natural voice) behind the loop's engine interface.
add_library(tweetle_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PitchShifterEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoiceSwitch.cpp)
target_link_libraries(tweetle_engine PUBLIC pitch platform_settings)
target_include_directories(tweetle_engine PUBLIC ${PROJECT_SOURCE_DIR})

# The command line and the file run: no Qt, so that they run before (and
# without) any window object.
add_library(tweetle_file STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileMode.cpp)
target_include_directories(tweetle_file PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tweetle_file PUBLIC filemode_io pitch tweetle_engine tweetle_remote)
target_compile_definitions(tweetle_file PRIVATE VE_VERSION="${PROJECT_VERSION}")

add_executable(tweetle ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tweetle PRIVATE tweetle_app tweetle_engine platform_pulse platform_termination remote_bus)
