# harmonette against real faults of the sound server, each on a private server
# of its own: killed, stalled speaker, CPU load.
if(NOT TARGET harmonette_ui OR NOT TARGET platform_pulse)
  return()
endif()
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_executable(harmonette_server_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerFaultsTest.cpp)
target_link_libraries(harmonette_server_fault_tests PRIVATE harmonette_ui platform_pulse
  PkgConfig::PULSE_SIMPLE GTest::gtest)
target_compile_definitions(harmonette_server_fault_tests PRIVATE
  VE_SOUND_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/sound-server.sh")
gtest_discover_tests(harmonette_server_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
