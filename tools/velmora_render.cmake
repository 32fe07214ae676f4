add_executable(velmora-render ${CMAKE_CURRENT_LIST_DIR}/velmora_render.cpp)
target_link_libraries(velmora-render PRIVATE velmora_script velmora_engine velmora_helpers)
install(TARGETS velmora-render RUNTIME DESTINATION bin)
