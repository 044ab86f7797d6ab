# The virtual microphone's modules on private sound servers.
if(NOT TARGET platform_virtualmic)
  return()
endif()
ve_add_sound_server_test(platform_virtualmic_tests PIPEWIRE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/VirtualMicTest.cpp
  LIBS platform_virtualmic platform_pulse)
