# One block of the chorus core with four shifted voices, against the 46.4 ms the
# block lasts at 22050 Hz.
add_executable(chorus_bench ${CMAKE_CURRENT_LIST_DIR}/ChorusBench.cpp)
target_link_libraries(chorus_bench PRIVATE chorus_core benchmark::benchmark_main)
