# Registry stand-in: keys and typed values in one per-user file. Plain C++.
add_library(platform_settings STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Registry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Registry.h)
target_include_directories(platform_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_settings PRIVATE platform_log)
