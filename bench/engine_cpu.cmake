add_executable(bench_engine_cpu ${CMAKE_CURRENT_LIST_DIR}/engine_cpu.cpp)
target_link_libraries(bench_engine_cpu PRIVATE velmora_engine)
