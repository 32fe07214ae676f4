velmora_fuzz_target(song_script ${CMAKE_CURRENT_LIST_DIR}/song_script.cpp velmora_script velmora_engine)
