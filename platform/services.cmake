# File, mixer and shell stand-ins used by tweetle's services, and their doubles.
add_library(platform_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MmioFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Shell.cpp
)
target_include_directories(platform_services PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_services PUBLIC Qt6::Core PRIVATE platform_log PkgConfig::ALSA)

add_library(platform_services_doubles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MmioFileDouble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MixerDouble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellDouble.cpp
)
target_link_libraries(platform_services_doubles PUBLIC platform_services)
