add_executable(bench_scanner ${CMAKE_CURRENT_LIST_DIR}/scanner.cpp)
target_link_libraries(bench_scanner PRIVATE velmora_script)
