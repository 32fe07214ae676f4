add_executable(bench_cpz_decode ${CMAKE_CURRENT_LIST_DIR}/cpz_decode.cpp)
target_link_libraries(bench_cpz_decode PRIVATE velmora_script)
