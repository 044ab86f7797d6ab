# The pitch engine's filter, rate converter and pitch shifter.
add_executable(engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/LowPassFirTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RateConverterTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PitchShifterTest.cpp
)
target_link_libraries(engine_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(engine_tests DISCOVERY_TIMEOUT 60)

# Replaces the global operator new to count allocations, so it runs on its own.
add_executable(engine_alloc_tests
  ${CMAKE_CURRENT_LIST_DIR}/EngineAllocationCounter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AllocationCounterTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineAllocationTest.cpp
)
target_link_libraries(engine_alloc_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(engine_alloc_tests DISCOVERY_TIMEOUT 60)
