velmora_fuzz_target(token_stream ${CMAKE_CURRENT_LIST_DIR}/token_stream.cpp velmora_script)
