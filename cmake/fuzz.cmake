# libFuzzer harnesses: every fuzz/<target>_fuzz.cpp becomes the program <target>_fuzz. Its seeds are the committed
# fuzz/corpus/<target>/ (small fixtures and every input that once failed) plus files of the demo world copied into
# ${CMAKE_BINARY_DIR}/fuzz-seeds/<target>/; fuzz/<target>.dict is its dictionary when there is one.
# ctest runs each harness over its seeds and then for a fixed number of new inputs; bench/fuzz.sh runs them longer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT OMVI_ASAN)
    message(FATAL_ERROR "OMVI_FUZZ needs clang (CC=clang CXX=clang++) and OMVI_ASAN=ON")
endif()

set(OMVI_FUZZ_RUNS 5000 CACHE STRING "New inputs each harness tries in ctest after its seeds")
# Harnesses that ctest runs over their seeds only: new inputs soon reach faults of the scene library's own code that
# the harness cannot mend (its binary reader allocates and loops as a stream's counts declare); bench/fuzz.sh runs
# them as the others.
set(OMVI_FUZZ_SEEDS_ONLY helpermodel)
# A single input that takes longer or more memory than this is a finding.
set(OMVI_FUZZ_TIMEOUT 10)
set(OMVI_FUZZ_RSS_LIMIT_MB 2048)

# The code under test carries the fuzzer's coverage instrumentation; only the harnesses link the fuzzer itself.
foreach(_lib cs2cs omvilib zdlloader kmlloader)
    if(TARGET ${_lib})
        target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endforeach()

omvi_sources(FUZZ_SUPPORT_SOURCES fuzz/fuzzsupport/*.cpp)
add_library(fuzzsupport STATIC ${FUZZ_SUPPORT_SOURCES})
target_include_directories(fuzzsupport PUBLIC fuzz)
target_link_libraries(fuzzsupport PUBLIC testsupport)

set(_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds)
add_custom_command(OUTPUT ${_seeds}.stamp
    COMMAND ${CMAKE_COMMAND} -DWORLDS=${CMAKE_BINARY_DIR} -DOUT=${_seeds} -DSTAMP=${_seeds}.stamp
        -P ${CMAKE_SOURCE_DIR}/fuzz/demoseeds.cmake
    DEPENDS demo-worlds ${CMAKE_SOURCE_DIR}/fuzz/demoseeds.cmake
    COMMENT "Copying fuzz seeds from the demo world"
    VERBATIM)
add_custom_target(fuzz-seeds DEPENDS ${_seeds}.stamp)

file(GLOB OMVI_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
add_custom_target(omvi_fuzzers)
add_dependencies(omvi_fuzzers fuzz-seeds)
foreach(_src ${OMVI_FUZZ_SOURCES})
    get_filename_component(_name ${_src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" _target ${_name})
    add_executable(${_name} ${_src})
    target_compile_options(${_name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${_name} PRIVATE fuzzsupport)
    add_dependencies(omvi_fuzzers ${_name})
    add_dependencies(omvi_sanitized_tests ${_name})

    set(_args -timeout=${OMVI_FUZZ_TIMEOUT} -rss_limit_mb=${OMVI_FUZZ_RSS_LIMIT_MB} -close_fd_mask=3)
    if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${_target}.dict)
        list(APPEND _args -dict=${CMAKE_SOURCE_DIR}/fuzz/${_target}.dict)
    endif()
    # New inputs go to a scratch folder of the build tree, never into the committed corpus.
    set(_scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${_target})
    set(_runs ${OMVI_FUZZ_RUNS})
    if(_target IN_LIST OMVI_FUZZ_SEEDS_ONLY)
        set(_runs 0)
    endif()
    add_test(NAME fuzz_${_target}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${_name}> -DSCRATCH=${_scratch} -DRUNS=${_runs}
            "-DARGS=${_args}" "-DSEEDS=${CMAKE_SOURCE_DIR}/fuzz/corpus/${_target};${_seeds}/${_target}"
            -P ${CMAKE_SOURCE_DIR}/fuzz/smoke.cmake)
    # The allocator settings and leak suppressions of bench/fuzz.sh.
    set_tests_properties(fuzz_${_target} PROPERTIES TIMEOUT 600 LABELS fuzz ENVIRONMENT
        "ASAN_OPTIONS=max_malloc_fill_size=0:quarantine_size_mb=16;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
endforeach()
