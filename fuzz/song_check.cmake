velmora_fuzz_target(song_check ${CMAKE_CURRENT_LIST_DIR}/song_check.cpp velmora_script velmora_engine)
