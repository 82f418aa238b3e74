# Benchmarks: bench/<topic>_bench.cpp becomes the executable <topic>_bench; bench/run.sh runs them.
function(omvi_bench name)
    add_executable(${name} bench/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

omvi_bench(quad_bench omvilib)
