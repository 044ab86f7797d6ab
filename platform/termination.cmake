# Termination signals (SIGINT, SIGTERM, SIGHUP) turned into a Qt signal on the
# event loop, so that both programs close through their two-stage close.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

add_library(platform_termination STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TerminationWatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminationWatcher.h)
set_target_properties(platform_termination PROPERTIES AUTOMOC ON)
target_include_directories(platform_termination PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_termination PUBLIC Qt6::Core PRIVATE Qt6::Widgets)
