velmora_fuzz_target(note_string ${CMAKE_CURRENT_LIST_DIR}/note_string.cpp velmora_engine)
