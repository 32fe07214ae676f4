add_executable(bench_song_check ${CMAKE_CURRENT_LIST_DIR}/song_check.cpp)
target_link_libraries(bench_song_check PRIVATE velmora_script)
