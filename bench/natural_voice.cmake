# NaturalVoice::process per block at one channel and 44100 Hz, as a multiple of
# real time.
add_executable(natural_voice_bench ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceBench.cpp)
target_link_libraries(natural_voice_bench PRIVATE pitch benchmark::benchmark_main)
