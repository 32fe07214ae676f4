add_executable(velmora-play ${CMAKE_CURRENT_LIST_DIR}/velmora_play.cpp)
target_link_libraries(velmora-play PRIVATE velmora_engine)
install(TARGETS velmora-play RUNTIME DESTINATION bin)
