# Builds one demo world storage in OUT (run with cmake -P): the generator writes the textures, the coarse texture,
# the layer documents, images, models, a point file and the list of height resolutions; quadmaker cuts the points
# into the height tiles of every resolution, and its run at the coarsest one gives the coarse model.
# The flood levels (abs.grd) become absolute surfaces (abs.ive) through the grid conversion tool.
# Inputs: GENERATOR, QUADMAKER, REPROJECT, OUT, X0, Y0, TILES, FONT (may be empty), STAMP; FINE_TILES (optional)
# keeps the finer levels and the layers to the centred square of that many tiles, the coarsest level covers all;
# COARSE_FACTOR (optional, above 1) spaces the coarse model and texture that many times the coarsest level's cells
# and keeps the coarsest level to the fine square too, so that a very large area stays of a reasonable size.
# The programs are relinked whenever the library changes; regenerate only when what makes the world has changed.
file(SHA256 ${GENERATOR} generatorHash)
file(SHA256 ${QUADMAKER} quadmakerHash)
file(SHA256 ${REPROJECT} reprojectHash)
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} scriptHash)
if(NOT FINE_TILES)
    set(FINE_TILES ${TILES})
endif()
if(NOT COARSE_FACTOR)
    set(COARSE_FACTOR 1)
endif()
set(key "${generatorHash} ${quadmakerHash} ${reprojectHash} ${scriptHash} ${X0} ${Y0} ${TILES} ${FINE_TILES} ${COARSE_FACTOR} ${FONT}")
if(EXISTS ${OUT}.key AND IS_DIRECTORY ${OUT})
    file(READ ${OUT}.key oldKey)
    if(oldKey STREQUAL key)
        file(TOUCH ${STAMP})
        return()
    endif()
endif()

set(work ${OUT}.work)
file(REMOVE_RECURSE ${OUT} ${work})
file(REMOVE ${OUT}.key)
file(REMOVE ${STAMP})
file(MAKE_DIRECTORY ${work})

execute_process(COMMAND ${GENERATOR} ${OUT} ${X0} ${Y0} ${TILES} ${work} ${FINE_TILES} ${COARSE_FACTOR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demoworld failed (${rc})")
endif()

set(world ${OUT}/worlds/a-brave-new-world)
math(EXPR size "${TILES} * 1000")
math(EXPR fineSize "${FINE_TILES} * 1000")
math(EXPR fineX0 "${X0} + (${TILES} - ${FINE_TILES}) / 2 * 1000")
math(EXPR fineY0 "${Y0} + (${TILES} - ${FINE_TILES}) / 2 * 1000")
# Height resolutions of the detail-level sets (samples per km), finest first, with the point grid unit of each.
file(READ ${work}/height-levels.txt levels)
list(GET levels -1 coarsest)
separate_arguments(coarsest UNIX_COMMAND "${coarsest}")
list(GET coarsest 0 coarseResol)
foreach(level ${levels})
    separate_arguments(level UNIX_COMMAND "${level}")
    list(GET level 0 resol)
    list(GET level 1 unit)
    set(dir ${world}/3d/1000/${resol})
    file(MAKE_DIRECTORY ${dir})
    # The coarsest level covers the whole area, from its own points when the finer ones cover less.
    set(points ${work}/points.xyz)
    set(coarse ${dir}/q-${fineSize}-${resol}-${fineX0}-${fineY0}.quad)
    if(resol EQUAL coarseResol AND EXISTS ${work}/coarse-points.xyz AND COARSE_FACTOR EQUAL 1)
        set(points ${work}/coarse-points.xyz)
        set(coarse ${dir}/q-${size}-${resol}-${X0}-${Y0}.quad)
    endif()
    execute_process(COMMAND ${QUADMAKER} 1000 ${dir} ${points} ${unit} 1
        OUTPUT_FILE ${work}/quadmaker-${resol}.out ERROR_FILE ${work}/quadmaker-${resol}.err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        file(READ ${work}/quadmaker-${resol}.err err)
        message(FATAL_ERROR "quadmaker failed (${rc}) at unit ${unit}:\n${err}")
    endif()
    # pointbase.xy and the coarse model of this run are no part of the storage layout.
    file(REMOVE ${dir}/pointbase.xy)
    if(resol EQUAL coarseResol AND COARSE_FACTOR EQUAL 1)
        file(RENAME ${coarse} ${world}/coarse-model.quad)
    else()
        file(REMOVE ${coarse})
    endif()
endforeach()

# A coarser coarse model: its own run over the coarse points, in tiles of 8 km (when they fit the area's corner and
# size) to keep the files few.
if(NOT COARSE_FACTOR EQUAL 1)
    list(GET coarsest 1 coarsestUnit)
    math(EXPR coarseUnit "${coarsestUnit} * ${COARSE_FACTOR}")
    math(EXPR coarseResol "1000 / ${coarseUnit}")
    set(quadSize 1000)
    math(EXPR rest "(${TILES} % 8) + (${X0} % 8000) + (${Y0} % 8000)")
    if(rest EQUAL 0)
        set(quadSize 8000)
    endif()
    set(dir ${work}/coarse)
    file(MAKE_DIRECTORY ${dir})
    math(EXPR endX "${X0} + ${size}")
    math(EXPR endY "${Y0} + ${size}")
    # The window given, as quadmaker's own starts at 0 and would cut off negative coordinates.
    execute_process(COMMAND ${QUADMAKER} ${quadSize} ${dir} ${work}/coarse-points.xyz ${coarseUnit} 1 ${X0} ${Y0} ${endX} ${endY}
        OUTPUT_FILE ${work}/quadmaker-coarse.out ERROR_FILE ${work}/quadmaker-coarse.err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        file(READ ${work}/quadmaker-coarse.err err)
        message(FATAL_ERROR "quadmaker failed (${rc}) at unit ${coarseUnit}:\n${err}")
    endif()
    file(RENAME ${dir}/q-${size}-${coarseResol}-${X0}-${Y0}.quad ${world}/coarse-model.quad)
endif()

file(GLOB_RECURSE floodLevels ${OUT}/flood/*/abs.grd)
foreach(grid ${floodLevels})
    get_filename_component(dir ${grid} DIRECTORY)
    execute_process(COMMAND ${REPROJECT} grd2ive ${grid} ${dir}/abs.ive
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${dir}/abs.ive)
        message(FATAL_ERROR "grd2ive failed (${rc}) on ${grid}:\n${err}")
    endif()
    file(REMOVE ${grid})
endforeach()

if(FONT)
    configure_file(${FONT} ${OUT}/fonts/times.ttf COPYONLY)
endif()
file(REMOVE_RECURSE ${work})
file(WRITE ${OUT}.key "${key}")
file(TOUCH ${STAMP})
