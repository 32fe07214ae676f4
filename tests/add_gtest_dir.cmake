# One test program per test_*.cpp in the calling folder, linked with the given libraries.
function(velmora_gtest_dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${VELMORA_TEST_SUPPORT_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      VELMORA_FIXTURES_DIR="${VELMORA_FIXTURES_DIR}"
      VELMORA_SOURCE_DIR="${VELMORA_SOURCE_DIR}"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
endfunction()
