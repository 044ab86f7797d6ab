# harmonette against real faults of the sound server, each on a private server
# of its own: killed, stalled speaker, CPU load.
if(NOT TARGET harmonette_ui OR NOT TARGET platform_pulse)
  return()
endif()
ve_add_sound_server_test(harmonette_server_fault_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ServerFaultsTest.cpp
  LIBS harmonette_ui platform_pulse)
