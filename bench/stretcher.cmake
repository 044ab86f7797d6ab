# TempoStretcher::process at one channel, 512 frames per call, in frames per
# second, plain and fast kernels; and the one-channel search on its own.
add_executable(stretcher_bench ${CMAKE_CURRENT_LIST_DIR}/StretcherBench.cpp)
target_link_libraries(stretcher_bench PRIVATE pitch benchmark::benchmark_main)
