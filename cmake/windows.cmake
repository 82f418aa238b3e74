# The Windows viewer's cross build: its libraries come from the prefix that scripts/build-windows-deps.sh makes.
set(OMVI_WINDOWS_PREFIX "" CACHE PATH "Windows libraries of the cross build (scripts/build-windows-deps.sh)")
if(NOT IS_DIRECTORY "${OMVI_WINDOWS_PREFIX}/include")
    message(FATAL_ERROR "OMVI_WINDOWS_PREFIX must name the prefix of scripts/build-windows-deps.sh")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH ${OMVI_WINDOWS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${OMVI_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(wxWidgets_CONFIG_EXECUTABLE ${OMVI_WINDOWS_PREFIX}/bin/wx-config)
# The Windows headers' min/max macros would break std::min and std::max; the lean headers keep the old WinSock
# out. libxml2 is a static library.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN LIBXML_STATIC)

# After the targets: what the static libraries need, the console program's name, and its DLLs beside it.
function(omvi_windows_viewer)
    target_link_libraries(omvilib PUBLIC ws2_32)
    target_link_libraries(cs2cs PUBLIC ${OMVI_WINDOWS_PREFIX}/lib/libsqlite3.a)
    # A console program: its log goes to the console window; the GUI toolkit asks for the GUI subsystem.
    get_target_property(_libs omviviewerlib INTERFACE_LINK_LIBRARIES)
    list(FILTER _libs EXCLUDE REGEX "^-mwindows$|subsystem,windows")
    set_target_properties(omviviewerlib PROPERTIES INTERFACE_LINK_LIBRARIES "${_libs}")
    set_target_properties(omviviewer PROPERTIES OUTPUT_NAME omviviewer-wx
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    target_link_options(omviviewer PRIVATE -mconsole)
    file(GLOB _dlls ${OMVI_WINDOWS_PREFIX}/bin/*.dll)
    add_custom_command(TARGET omviviewer POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${_dlls} ${CMAKE_BINARY_DIR}/bin
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${OMVI_WINDOWS_PREFIX}/bin/osgPlugins-${OPENSCENEGRAPH_VERSION}
            ${CMAKE_BINARY_DIR}/bin/osgPlugins-${OPENSCENEGRAPH_VERSION}
        VERBATIM)
endfunction()
