# Not a benchmark: the natural voice over a whole recording, for
# scripts/voice-quality.py (scripts/natural-voice-quality.sh runs both).
add_executable(natural_voice_file ${CMAKE_CURRENT_LIST_DIR}/NaturalVoiceFile.cpp)
target_link_libraries(natural_voice_file PRIVATE pitch)
