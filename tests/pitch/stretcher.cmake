# The tempo stretcher, its kernels and the sample store.
add_executable(stretcher_tests
  ${CMAKE_CURRENT_LIST_DIR}/SampleQueueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StretchKernelsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StretcherAllocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoStretcherTest.cpp
)
target_link_libraries(stretcher_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(stretcher_tests DISCOVERY_TIMEOUT 60)
