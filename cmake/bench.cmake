# Benchmarks: every bench/<topic>_bench.cpp becomes the program <topic>_bench. They print figures and are run by
# bench/run.sh, never by ctest; building them with everything else keeps them compiling.
file(GLOB OMVI_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
add_custom_target(omvi_benchmarks)
foreach(_src ${OMVI_BENCH_SOURCES})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE omviviewerlib)
    add_dependencies(omvi_benchmarks ${_name})
endforeach()
# quadmaker_bench runs the quadmaker program that lies beside it.
if(TARGET quadmaker_bench)
    add_dependencies(quadmaker_bench quadmaker)
endif()

# The viewer benchmark measures its memory as the tests do.
if(TARGET viewer_bench)
    target_sources(viewer_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/resident_memory.cpp)
    target_include_directories(viewer_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

# The grid surface benchmark measures its memory as the tests do, over their flat world, and then the viewer's stack
# with its decoding helper on the demo world of its build tree importing grids it writes with the tests' writer.
if(TARGET gridsurface_bench)
    target_sources(gridsurface_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/resident_memory.cpp
                                             ${CMAKE_SOURCE_DIR}/tests/support/flat_world.cpp
                                             ${CMAKE_SOURCE_DIR}/tests/support/local_data_files.cpp
                                             ${CMAKE_SOURCE_DIR}/tests/support/tempdir.cpp
                                             ${CMAKE_SOURCE_DIR}/tests/support/tile_files.cpp)
    target_include_directories(gridsurface_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    if(TARGET demo-worlds)
        add_dependencies(gridsurface_bench demo-worlds omvidecode)
        target_compile_definitions(gridsurface_bench PRIVATE OMVI_DEMO_WORLD="${CMAKE_BINARY_DIR}/demo-world")
    endif()
endif()

# The viewer benchmark compares the demo world of its build tree with the 128 x 128 and the 512 x 512 ones.
if(TARGET viewer_bench AND TARGET demo-worlds AND TARGET big-world AND TARGET huge-world)
    # Generating the large worlds takes minutes: only the benchmark tree does it (bench/run.sh); the other trees
    # just compile the benchmark.
    option(OMVI_BENCH_WORLDS "Generate the large worlds that viewer_bench compares" OFF)
    if(OMVI_BENCH_WORLDS)
        add_dependencies(viewer_bench demo-worlds big-world huge-world)
    endif()
    target_compile_definitions(viewer_bench PRIVATE OMVI_DEMO_WORLD="${CMAKE_BINARY_DIR}/demo-world"
                                                    OMVI_BIG_WORLD="${CMAKE_BINARY_DIR}/big-world"
                                                    OMVI_HUGE_WORLD="${CMAKE_BINARY_DIR}/huge-world")
endif()

# The world paging benchmark runs on the demo world of its build tree.
if(TARGET world_bench AND TARGET demo-worlds)
    # It runs the viewer's decoding helper, which lies beside it.
    add_dependencies(world_bench demo-worlds omvidecode)
    target_compile_definitions(world_bench PRIVATE OMVI_DEMO_WORLD="${CMAKE_BINARY_DIR}/demo-world")
endif()

# The rest benchmark runs the real viewer on the demo world of its build tree.
if(TARGET rest_bench AND TARGET demo-worlds)
    add_dependencies(rest_bench demo-worlds omviviewer)
    target_compile_definitions(rest_bench PRIVATE OMVI_DEMO_WORLD="${CMAKE_BINARY_DIR}/demo-world"
                                                  OMVI_VIEWER="$<TARGET_FILE:omviviewer>")
endif()

# The draped data benchmark runs the viewer's stack and its decoding helper on the demo world of its build tree, with
# data it writes through the tests' writers.
if(TARGET drapeddata_bench AND TARGET demo-worlds)
    add_dependencies(drapeddata_bench demo-worlds omvidecode)
    target_sources(drapeddata_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/draped_data.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/local_data_files.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/resident_memory.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/tempdir.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/tile_files.cpp
                                            ${CMAKE_SOURCE_DIR}/tools/shapefile.cpp)
    target_include_directories(drapeddata_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(drapeddata_bench PRIVATE OMVI_DEMO_WORLD="${CMAKE_BINARY_DIR}/demo-world")
endif()
