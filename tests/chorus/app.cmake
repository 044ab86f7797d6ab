# harmonette's windows and audio loop through the test double, persistence,
# layout, the About window, and one run on the private sound server.
add_executable(harmonette_tests
  ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChorusWindowTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChorusLoopTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChorusLayoutTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutWindowTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChorusEndToEndTest.cpp)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(harmonette_tests PRIVATE harmonette_ui platform_fake platform_pulse Qt6::Test GTest::gtest)
gtest_discover_tests(harmonette_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-ChorusEndToEnd.*"
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
# The run on the sound server plays into and records from the shared virtual
# devices, so it must not overlap another program's run there.
gtest_discover_tests(harmonette_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "ChorusEndToEnd.*"
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
