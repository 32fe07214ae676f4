velmora_fuzz_target(cpz_decode ${CMAKE_CURRENT_LIST_DIR}/cpz_decode.cpp velmora_script)
