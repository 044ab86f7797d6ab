# Waveform-audio services and message boxes.
#   platform_audio  the interface, WaveEvent, result texts, header rules, messageBox
#   platform_pulse  the real devices on the desktop sound server (libpulse)
#   platform_fake   the test double
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

add_library(platform_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WaveAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageBox.cpp)
target_include_directories(platform_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_audio PUBLIC Qt6::Core Qt6::Widgets)

add_library(platform_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeWaveAudio.cpp)
target_link_libraries(platform_fake PUBLIC platform_audio)

add_library(platform_pulse STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PulseWaveAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseDeviceList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseStreamCallbacks.cpp)
target_link_libraries(platform_pulse PUBLIC platform_audio PRIVATE platform_log PkgConfig::PULSE)
