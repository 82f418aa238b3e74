# The demo worlds: storages generated into the build tree for the README's run command and the end-to-end tests.
#   ${CMAKE_BINARY_DIR}/demo-world  8 x 8 tiles around the viewer's default start point
#   ${CMAKE_BINARY_DIR}/tiny-world  2 x 2 tiles around the same point, for fast tests
#   ${CMAKE_BINARY_DIR}/big-world   see below
#   ${CMAKE_BINARY_DIR}/huge-world  see below
# Each holds flood surfaces under flood/ (the viewer's --flood-path) and files for importing by hand under import/.
file(GLOB DEMOWORLD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp)
add_executable(demoworld ${DEMOWORLD_SOURCES})
# The detail-level sets of the library say which resolutions the worlds must hold.
target_link_libraries(demoworld PRIVATE omvilib)

# The resource bag reads "fonts/times.ttf"; the demo storages carry a free serif font under that name.
find_file(OMVI_DEMO_FONT LiberationSerif-Regular.ttf PATHS /usr/share/fonts/truetype/liberation NO_DEFAULT_PATH)
if(NOT OMVI_DEMO_FONT)
    message(WARNING "LiberationSerif-Regular.ttf not found (package fonts-liberation): the demo worlds get no font")
    set(OMVI_DEMO_FONT "")
endif()

set(_demo_stamps)
foreach(_world "demo-world 515000 76000 8" "tiny-world 519000 80000 2")
    separate_arguments(_args UNIX_COMMAND "${_world}")
    list(GET _args 0 _name)
    list(GET _args 1 _x0)
    list(GET _args 2 _y0)
    list(GET _args 3 _tiles)
    set(_stamp ${CMAKE_BINARY_DIR}/${_name}.stamp)
    add_custom_command(OUTPUT ${_stamp}
        COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:demoworld> -DQUADMAKER=$<TARGET_FILE:quadmaker>
            -DREPROJECT=$<TARGET_FILE:omviwind-reproject>
            -DOUT=${CMAKE_BINARY_DIR}/${_name} -DX0=${_x0} -DY0=${_y0} -DTILES=${_tiles} -DFONT=${OMVI_DEMO_FONT}
            -DSTAMP=${_stamp} -P ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
        DEPENDS demoworld quadmaker omviwind-reproject ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
        COMMENT "Generating the ${_name} storage"
        VERBATIM)
    list(APPEND _demo_stamps ${_stamp})
endforeach()
add_custom_target(demo-worlds ALL DEPENDS ${_demo_stamps})

# ${CMAKE_BINARY_DIR}/big-world: 128 x 128 tiles of coarse model around demo-world's 8 x 8 fine ones, for the
# benchmarks only (not built by default).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/big-world.stamp
    COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:demoworld> -DQUADMAKER=$<TARGET_FILE:quadmaker>
        -DREPROJECT=$<TARGET_FILE:omviwind-reproject> -DOUT=${CMAKE_BINARY_DIR}/big-world -DX0=455000 -DY0=16000 -DTILES=128 -DFINE_TILES=8 -DFONT=${OMVI_DEMO_FONT}
        -DSTAMP=${CMAKE_BINARY_DIR}/big-world.stamp -P ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
    DEPENDS demoworld quadmaker omviwind-reproject ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
    COMMENT "Generating the big-world storage"
    VERBATIM)
add_custom_target(big-world DEPENDS ${CMAKE_BINARY_DIR}/big-world.stamp)

# ${CMAKE_BINARY_DIR}/huge-world: 512 x 512 tiles of coarse model, its cells five times the coarsest level's, around
# 10 x 10 fine ones that hold demo-world's 8 x 8 (its corner then falls on the coarse model's 8 km tiles), for the
# benchmarks only (not built by default).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/huge-world.stamp
    COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:demoworld> -DQUADMAKER=$<TARGET_FILE:quadmaker>
        -DREPROJECT=$<TARGET_FILE:omviwind-reproject> -DOUT=${CMAKE_BINARY_DIR}/huge-world -DX0=264000 -DY0=-176000 -DTILES=512 -DFINE_TILES=10 -DCOARSE_FACTOR=5 -DFONT=${OMVI_DEMO_FONT}
        -DSTAMP=${CMAKE_BINARY_DIR}/huge-world.stamp -P ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
    DEPENDS demoworld quadmaker omviwind-reproject ${CMAKE_SOURCE_DIR}/tools/demoworld.cmake
    COMMENT "Generating the huge-world storage"
    VERBATIM)
add_custom_target(huge-world DEPENDS ${CMAKE_BINARY_DIR}/huge-world.stamp)
