# The tempo stretcher, its kernels and the sample store.
add_executable(stretcher_tests
  ${CMAKE_CURRENT_LIST_DIR}/CpuFeaturesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleQueueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StretchKernelsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StretcherAllocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoStretcherTest.cpp
)
target_link_libraries(stretcher_tests PRIVATE pitch GTest::gtest_main)
gtest_discover_tests(stretcher_tests DISCOVERY_TIMEOUT 60)
# The kernel choices once more with the plain kernels forced.
add_test(NAME CpuFeatures.WithPlainKernelsForced
  COMMAND stretcher_tests --gtest_filter=CpuFeatures.*:TempoStretcher.FactoryPicksTheVariant)
set_tests_properties(CpuFeatures.WithPlainKernelsForced PROPERTIES ENVIRONMENT "VE_PLAIN_KERNELS=1")
