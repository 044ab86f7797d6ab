# harmonette's command line and file run: no Qt, so that they run before (and
# without) any window object.
add_library(harmonette_file STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileMode.cpp)
target_include_directories(harmonette_file PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(harmonette_file PUBLIC filemode_io chorus_core chorus_settings chorus_remote)
target_compile_definitions(harmonette_file PRIVATE VE_VERSION="${PROJECT_VERSION}")
# The remote commands' table and what they do, without Qt.
add_library(chorus_remote STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HarmonettePresets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HarmonettePresets.h
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommands.h)
target_include_directories(chorus_remote PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(chorus_remote PUBLIC remote_commands remote_presets remote_shortcuts)
