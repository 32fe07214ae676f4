add_executable(cpz ${CMAKE_CURRENT_LIST_DIR}/cpz.cpp)
target_link_libraries(cpz PRIVATE velmora_script velmora_platform)
install(TARGETS cpz RUNTIME DESTINATION bin)
