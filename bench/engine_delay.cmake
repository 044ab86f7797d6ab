# Not a benchmark: tweetle's engine with an ideal device, for the engine's own
# delay (scripts/latency.sh engine SEMITONES).
if(TARGET tweetle_engine)
  add_executable(engine_delay ${CMAKE_CURRENT_LIST_DIR}/EngineDelay.cpp)
  target_link_libraries(engine_delay PRIVATE tweetle_engine)
endif()
