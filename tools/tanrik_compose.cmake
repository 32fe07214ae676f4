add_executable(tanrik-compose ${CMAKE_CURRENT_LIST_DIR}/tanrik_compose.cpp)
target_link_libraries(tanrik-compose PRIVATE tanrik_core)
install(TARGETS tanrik-compose RUNTIME DESTINATION bin)
