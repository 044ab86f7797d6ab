# The natural voice: delay, pitch, formants, transients, robustness.
add_executable(natural_voice_tests ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceTest.cpp)
target_link_libraries(natural_voice_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(natural_voice_tests DISCOVERY_TIMEOUT 60)

# Replaces the global operator new to count allocations, so it runs on its own.
add_executable(natural_voice_alloc_tests
  ${CMAKE_CURRENT_LIST_DIR}/EngineAllocationCounter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AllocationCounterTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceAllocationTest.cpp
)
target_link_libraries(natural_voice_alloc_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(natural_voice_alloc_tests DISCOVERY_TIMEOUT 60)
