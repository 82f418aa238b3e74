# The platform shims and their tests alone (OMVI_SHIMS_ONLY): what a Windows cross build can make here, where
# there is no Windows build of the scene library, the GUI toolkit, PROJ or libxml2.
find_package(Threads REQUIRED)
add_library(omvishims STATIC
    omvilib/base/xputils.cpp omvilib/storage/httpclient.cpp omvilib/base/pathcheck.cpp
    omvilib/storage/cachedirectory.cpp omvilib/base/repeatedwarning.cpp)
target_include_directories(omvishims PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(omvishims PUBLIC Threads::Threads)
if(WIN32)
    # The Windows headers' min/max macros would break std::min and std::max.
    target_compile_definitions(omvishims PUBLIC NOMINMAX WIN32_LEAN_AND_MEAN)
    target_link_libraries(omvishims PUBLIC ws2_32)
endif()

if(OMVI_TESTS AND WIN32)
    enable_testing()
    if(CMAKE_CROSSCOMPILING)
        # GoogleTest from Debian's sources (package googletest), built by the cross compiler.
        set(OMVI_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        # Its own build defines the targets GTest::gtest and GTest::gtest_main.
        add_subdirectory(${OMVI_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    else()
        find_package(GTest REQUIRED)
    endif()
    add_library(shimtestsupport STATIC tests/support/tempdir.cpp tests/support/loopback_http_server.cpp
        tests/support/log_lines.cpp)
    target_include_directories(shimtestsupport PUBLIC tests)
    target_link_libraries(shimtestsupport PUBLIC omvishims GTest::gtest)

    # One of several viewers sharing a cache folder, started by the tests of the file helpers.
    add_executable(windows_sharedcache_viewer tests/windows/sharedcache_viewer.cpp)
    target_link_libraries(windows_sharedcache_viewer PRIVATE shimtestsupport)

    # tests/windows/<stem>_test.cpp becomes windows_<stem>_test; one ctest test per program keeps the number
    # of wine start-ups small.
    file(GLOB SHIM_TEST_SOURCES CONFIGURE_DEPENDS tests/windows/*_test.cpp)
    foreach(_src ${SHIM_TEST_SOURCES})
        get_filename_component(_stem ${_src} NAME_WE)
        add_executable(windows_${_stem} ${_src})
        target_link_libraries(windows_${_stem} PRIVATE shimtestsupport GTest::gtest_main)
        add_dependencies(windows_${_stem} windows_sharedcache_viewer)
        add_test(NAME windows_${_stem} COMMAND windows_${_stem})
        set_tests_properties(windows_${_stem} PROPERTIES TIMEOUT 300
            ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
    endforeach()
endif()
