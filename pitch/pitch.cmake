# The pitch engine: a static library without Qt or audio I/O. Each part adds
# its sources with its own target_sources call below.
add_library(pitch STATIC)
target_include_directories(pitch PUBLIC ${PROJECT_SOURCE_DIR})

# Tempo stretcher, its kernels and the sample stores; the processor test that
# chooses between the kernels.
target_sources(pitch PRIVATE
  CpuFeatures.cpp
  SampleQueue.cpp
  StretchKernels.cpp
  TempoStretcher.cpp
  TempoStretcherMmx.cpp
  MonoSearchSse2.cpp
  MonoSearchAvx2.cpp
  MonoSearchAvxVnni.cpp
  MonoSearchAvx512.cpp
)
# The plain kernels are the reference; let the compiler vectorise them.
set_source_files_properties(StretchKernels.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
# Packed variants are compiled with their own instruction sets and chosen at run time.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(TempoStretcherMmx.cpp PROPERTIES COMPILE_OPTIONS "-msse2")
  set_source_files_properties(MonoSearchSse2.cpp PROPERTIES
    COMPILE_OPTIONS "-msse2;$<$<NOT:$<CONFIG:Debug>>:-O3>")
  set_source_files_properties(MonoSearchAvx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;$<$<NOT:$<CONFIG:Debug>>:-O3>")
  set_source_files_properties(MonoSearchAvxVnni.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mavxvnni;$<$<NOT:$<CONFIG:Debug>>:-O3>")
  set_source_files_properties(MonoSearchAvx512.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx512bw;$<$<NOT:$<CONFIG:Debug>>:-O3>")
endif()

# Rate converter with its anti-alias filter, and the pitch shifter in front.
target_sources(pitch PRIVATE
  LowPassFir.cpp
  LowPassFirMmx.cpp
  RateConverter.cpp
  PitchShifter.cpp
)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(LowPassFirMmx.cpp PROPERTIES COMPILE_OPTIONS "-msse2")
endif()

# The natural voice: a formant-keeping, low-delay shifter beside the classic engine.
target_sources(pitch PRIVATE NaturalVoice.cpp)
set_source_files_properties(NaturalVoice.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
