# The chorus core: FFT unit and per-block voice work. Plain C++, no Qt.
add_library(chorus_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dosfft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Voices.cpp)
target_include_directories(chorus_core PUBLIC ${PROJECT_SOURCE_DIR})
# Results must follow the written double arithmetic exactly: no fused multiply-add.
target_compile_options(chorus_core PRIVATE -ffp-contract=off)
