# One ctest run of a harness: every seed once, then RUNS new inputs. Arguments: PROGRAM, ARGS, SEEDS (folders),
# SCRATCH (where new inputs go; emptied first).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(_dirs)
set(_count 1)  # libFuzzer runs the empty input first
foreach(_dir ${SEEDS})
    if(EXISTS ${_dir})
        list(APPEND _dirs ${_dir})
        file(GLOB_RECURSE _files ${_dir}/*)
        list(LENGTH _files _n)
        math(EXPR _count "${_count} + ${_n}")
    endif()
endforeach()
# -runs counts the seeds' runs too.
math(EXPR _runs "${_count} + ${RUNS}")
execute_process(COMMAND ${PROGRAM} ${ARGS} -runs=${_runs} ${SCRATCH} ${_dirs} RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} found a failing input (status ${_status})")
endif()
