# harmonette's command line and file run, in-process: no display and no
# sound server.
if(NOT TARGET harmonette_file)
  return()
endif()

add_executable(harmonette_file_tests ${CMAKE_CURRENT_LIST_DIR}/FileModeTest.cpp)
target_link_libraries(harmonette_file_tests PRIVATE harmonette_file PkgConfig::SNDFILE GTest::gtest_main)
gtest_discover_tests(harmonette_file_tests DISCOVERY_TIMEOUT 60)
