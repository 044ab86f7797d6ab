# Causes of failures on standard error, for every stand-in. Plain C++.
add_library(platform_log STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Log.h)
target_include_directories(platform_log PUBLIC ${PROJECT_SOURCE_DIR})
