# tweetle's services over the test doubles, plus the real file and copy paths.
add_executable(services_tests
  ${CMAKE_CURRENT_LIST_DIR}/ServicesTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavRecordingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MicMuteTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellServicesTest.cpp)
target_link_libraries(services_tests PRIVATE tweetle_services platform_services_doubles GTest::gtest)
gtest_discover_tests(services_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
