# Run after a test program is built (cmake -P): lists its tests and writes a CTest file that runs them
# in shards of about PER_SHARD tests each, one process per shard (GoogleTest's own sharding, which
# deals the tests out in turn, so that a table's slow rows spread over the shards).
#   -D EXE=program -D NAME=test name prefix -D OUT=ctest file -D WORKDIR=folder -D PER_SHARD=n
#   -D LABEL=label or "" -D TIMEOUT=seconds the listing may take
cmake_minimum_required(VERSION 3.25)

# Every test is listed whatever GTEST_FILTER the build runs under (the sanitizer pass sets one that
# leaves the small-disk tables out): each shard sets a filter of its own, so a test missing from the
# list would run in every shard.
unset(ENV{GTEST_FILTER})
execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                TIMEOUT ${TIMEOUT}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A test is a line indented under its suite's line; disabled ones do not run. A table of saves on
# real disks (a test whose name has "Disks" in it: OnSmallDisks, OnRealDisks) fills and remounts its
# disks for a minute or more on a slow machine: each gets a process of its own, so that no shard
# holds several. Those of the small-disk tables ("OnSmallDisks") are also labelled heavy: the
# sanitizer pass leaves them out.
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(alone "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*\\.)")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)")
        set(name "${suite}${CMAKE_MATCH_1}")
        if(name MATCHES "^[^.]*\\.DISABLED_")
            continue()
        elseif(name MATCHES "Disks")
            list(APPEND alone "${name}")
        else()
            math(EXPR count "${count} + 1")
        endif()
    endif()
endforeach()

set(content "")
set(others "")
foreach(name IN LISTS alone)
    string(APPEND others ":${name}")
    set(labels "${LABEL}")
    if(name MATCHES "OnSmallDisks")
        list(APPEND labels heavy)
    endif()
    set(test "${NAME}.${name}")
    string(APPEND content
           "add_test([=[${test}]=] [=[${EXE}]=])\n"
           "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
           " ENVIRONMENT [=[GTEST_FILTER=${name};QT_QPA_PLATFORM=offscreen]=]")
    if(labels)
        string(APPEND content " LABELS [=[${labels}]=]")
    endif()
    string(APPEND content ")\n")
endforeach()
if(count GREATER 0)
    # The shards leave out the tests that run alone.
    set(filter "")
    if(others)
        string(SUBSTRING "${others}" 1 -1 others)
        set(filter "GTEST_FILTER=-${others};")
    endif()
    math(EXPR shards "(${count} + ${PER_SHARD} - 1) / ${PER_SHARD}")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(test "${NAME}.shard${number}of${shards}")
        string(APPEND content
               "add_test([=[${test}]=] [=[${EXE}]=])\n"
               "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
               " ENVIRONMENT [=[${filter}GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};"
               "QT_QPA_PLATFORM=offscreen]=]")
        if(LABEL)
            string(APPEND content " LABELS [=[${LABEL}]=]")
        endif()
        string(APPEND content ")\n")
    endforeach()
endif()
file(WRITE "${OUT}" "${content}")
