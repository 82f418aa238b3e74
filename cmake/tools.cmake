# The demo worlds: storages generated into the build tree for the README's run command and the end-to-end tests.
#   ${CMAKE_BINARY_DIR}/demo-world  8 x 8 tiles around the viewer's default start point
#   ${CMAKE_BINARY_DIR}/tiny-world  2 x 2 tiles around the same point, for fast tests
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
