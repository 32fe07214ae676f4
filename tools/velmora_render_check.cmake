# --check of velmora-render (included after velmora_render.cmake, which makes the target).
target_sources(velmora-render PRIVATE ${CMAKE_CURRENT_LIST_DIR}/velmora_render_check.cpp)
