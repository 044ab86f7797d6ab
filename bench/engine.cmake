# PitchShifter::process per 512-frame block at one channel and 44100 Hz, in frames
# per second and as a multiple of real time.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/EngineBench.cpp)
target_link_libraries(engine_bench PRIVATE pitch benchmark::benchmark_main)
