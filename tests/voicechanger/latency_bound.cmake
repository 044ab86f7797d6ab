# tweetle's microphone-to-speaker delay, end to end: the real program on the
# private run server under a virtual display (scripts/latency.sh). The bound
# is generous, far above today's delay, so that only a real regression (a
# queue that grows, a stuck stream) fails it.
if(NOT TARGET tweetle)
  return()
endif()

add_test(NAME tweetle_latency_bound
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/latency.sh tweetle 6 --build ${CMAKE_BINARY_DIR} --seconds 0 --max-ms 600)
set_tests_properties(tweetle_latency_bound PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 LABELS "server;once")
