add_executable(bench_nibble_wait ${CMAKE_CURRENT_LIST_DIR}/nibble_wait.cpp)
target_link_libraries(bench_nibble_wait PRIVATE tanrik_core)
