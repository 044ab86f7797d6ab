# Both real programs asked to end during their start-up, on the offscreen
# platform without a sound server.
if(NOT TARGET tweetle OR NOT TARGET harmonette)
  return()
endif()
add_executable(startup_programs_tests ${CMAKE_CURRENT_LIST_DIR}/StartupProgramsTest.cpp)
target_link_libraries(startup_programs_tests PRIVATE GTest::gtest_main)
target_compile_definitions(startup_programs_tests PRIVATE
  VE_TWEETLE_PROGRAM="$<TARGET_FILE:tweetle>" VE_HARMONETTE_PROGRAM="$<TARGET_FILE:harmonette>")
add_dependencies(startup_programs_tests tweetle harmonette)
gtest_discover_tests(startup_programs_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
