# Copies small files of the generated demo worlds into per-harness seed folders: OUT/<target>/.
# Arguments: WORLDS (the build tree holding demo-world and tiny-world), OUT, STAMP.
set(_tiny ${WORLDS}/tiny-world/worlds/a-brave-new-world)
set(_demo ${WORLDS}/demo-world/worlds/a-brave-new-world)
file(REMOVE_RECURSE ${OUT})

# Tiles: the tiny world's coarse files and the coarsest tiles of the demo world.
file(GLOB _quads ${_tiny}/coarse-model.quad ${_demo}/3d/1000/10/*.quad)
list(SUBLIST _quads 0 3 _quads)
file(COPY ${_quads} DESTINATION ${OUT}/quad)
file(COPY ${_tiny}/coarse-texture.qcol DESTINATION ${OUT}/qcol)

# Layer documents: the first tile's document of every layer.
file(MAKE_DIRECTORY ${OUT}/zdl)
file(GLOB _layers LIST_DIRECTORIES true ${_demo}/layers/*)
foreach(_layer ${_layers})
    get_filename_component(_name ${_layer} NAME)
    file(GLOB_RECURSE _docs ${_layer}/*.xml)
    list(SORT _docs)
    list(GET _docs 0 _doc)
    file(COPY_FILE ${_doc} ${OUT}/zdl/${_name}.xml)
endforeach()
# Images: the first tile's coarsest textures, the smoke image and a roof image.
file(GLOB _textures ${_tiny}/texture/1000/32/*.jpg)
list(SUBLIST _textures 0 2 _textures)
file(COPY ${_textures} ${WORLDS}/tiny-world/images/smoke.rgb ${WORLDS}/tiny-world/images/roof1.jpg
    DESTINATION ${OUT}/imageheader)
file(TOUCH ${STAMP})
