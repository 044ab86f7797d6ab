# The real devices on the sound server. Cases skip themselves when
# PULSE_SERVER is unset; the server-kill case starts a server of its own.
if(NOT TARGET platform_pulse)  # the Qt programs and platform layer are not built
  return()
endif()
ve_add_sound_server_test(platform_pulse_tests PIPEWIRE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/PulseWaveAudioTest.cpp
  LIBS platform_pulse)
