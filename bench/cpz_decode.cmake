add_executable(bench_cpz_decode ${CMAKE_CURRENT_LIST_DIR}/cpz_decode.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(bench_cpz_decode PRIVATE velmora_script ZLIB::ZLIB)
# It runs the cpz tool of the same build as a whole process.
add_dependencies(bench_cpz_decode cpz)
target_compile_definitions(bench_cpz_decode PRIVATE VELMORA_CPZ_TOOL="$<TARGET_FILE:cpz>"
                                                   VELMORA_SOURCE_DIR="${VELMORA_SOURCE_DIR}")
