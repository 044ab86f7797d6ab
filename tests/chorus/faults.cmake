# Fault injection into harmonette's audio loop through the audio test double.
if(NOT TARGET harmonette_ui OR NOT TARGET platform_fake)
  return()
endif()
add_executable(harmonette_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/HarmonetteTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultInjectionTest.cpp)
target_link_libraries(harmonette_fault_tests PRIVATE harmonette_ui platform_fake GTest::gtest)
gtest_discover_tests(harmonette_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
