# The virtual microphone: sound server modules through libpulse, no Qt.
add_library(platform_virtualmic STATIC ${CMAKE_CURRENT_LIST_DIR}/VirtualMic.cpp)
target_include_directories(platform_virtualmic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_virtualmic PRIVATE PkgConfig::PULSE)

# The wave devices with the virtual microphone's feed as one more output.
add_library(platform_virtualmic_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/VirtualMicAudio.cpp)
target_link_libraries(platform_virtualmic_audio PUBLIC platform_virtualmic platform_audio)
