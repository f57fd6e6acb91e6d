# The floor of start-up: a Qt Widgets window in a binary of its own, linking Qt Widgets only.
add_executable(bare_widgets_window ${CMAKE_CURRENT_LIST_DIR}/bare_widgets_window.cpp)
target_link_libraries(bare_widgets_window PRIVATE Qt6::Widgets)

# Start-up is watched on an X server through the DAMAGE extension (xcb-damage).
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb xcb-damage)
quarrow_add_bench(bench_visual SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_visual.cpp LIBS PkgConfig::XCB_DAMAGE)
target_compile_definitions(bench_visual PRIVATE
  QUARROW_BARE_WINDOW_PATH="$<TARGET_FILE:bare_widgets_window>"
  QUARROW_PROGRAM_PATH="$<TARGET_FILE:quarrow>")
add_dependencies(bench_visual bare_widgets_window quarrow)

# Stalls of the window against a stand-in server that gives what no real one does.
quarrow_add_bench(bench_stalls SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_stalls.cpp)
target_compile_definitions(bench_stalls PRIVATE QUARROW_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")

# Memory that repeated work leaves behind, against the postgres fixture.
quarrow_add_bench(bench_growth SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_growth.cpp)
