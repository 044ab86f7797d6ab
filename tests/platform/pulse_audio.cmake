# The real devices on the sound server. Cases skip themselves when
# PULSE_SERVER is unset; the server-kill case starts a server of its own.
if(NOT TARGET platform_pulse)  # the Qt programs and platform layer are not built
  return()
endif()
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_executable(platform_pulse_tests
  ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseWaveAudioTest.cpp)
target_link_libraries(platform_pulse_tests PRIVATE platform_pulse PkgConfig::PULSE_SIMPLE GTest::gtest)
target_compile_definitions(platform_pulse_tests PRIVATE
  VE_SOUND_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/sound-server.sh")
gtest_discover_tests(platform_pulse_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
