# harmonette against real faults of the sound server, each on a private server
# of its own: killed, stalled speaker, CPU load, and the real program ended by
# termination signals.
if(NOT TARGET harmonette_ui OR NOT TARGET platform_pulse)
  return()
endif()
ve_add_sound_server_test(harmonette_server_fault_tests PIPEWIRE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ServerFaultsTest.cpp
  LIBS harmonette_ui platform_pulse)
if(TARGET harmonette)
  add_dependencies(harmonette_server_fault_tests harmonette)
  target_compile_definitions(harmonette_server_fault_tests PRIVATE HARMONETTE_PROGRAM="$<TARGET_FILE:harmonette>")
endif()
