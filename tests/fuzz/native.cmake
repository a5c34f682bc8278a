# Fuzz harnesses in the ordinary native build: each one replays its saved corpus (label
# "fuzz", seconds). The fuzzing itself is bench/fuzz.sh, with clang and libFuzzer.
set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
foreach(harness package cmdline basename report archive)
    add_executable(fuzz_${harness}_replay ${FUZZ_DIR}/fuzz_${harness}.cpp ${FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_${harness}_replay PRIVATE core_native)
    add_test(NAME fuzz.${harness} COMMAND fuzz_${harness}_replay ${FUZZ_DIR}/corpus/${harness})
    set_tests_properties(fuzz.${harness} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()

# The replay names the input that fails: a probe harness fails on purpose on one input of
# three, by a failed check and (under the sanitizers) by reading past its input.
add_executable(fuzz_replay_probe ${FUZZ_DIR}/replay_probe.cpp ${FUZZ_DIR}/replay_main.cpp)
set(REPLAY_PROBE_CASES check:b-fails)
if(LAUNCHER_SANITIZE)
    list(APPEND REPLAY_PROBE_CASES sanitizer:b-overflows)
endif()
foreach(probe ${REPLAY_PROBE_CASES})
    string(REPLACE ":" ";" parts ${probe})
    list(GET parts 0 folder)
    list(GET parts 1 failing)
    add_test(NAME fuzz.replay_names.${folder} COMMAND fuzz_replay_probe ${FUZZ_DIR}/replay_probe/${folder})
    # The run fails, and its last word names the input: exit code aside, only this counts.
    set_tests_properties(fuzz.replay_names.${folder} PROPERTIES LABELS fuzz TIMEOUT 60
        PASS_REGULAR_EXPRESSION "replay: the input that failed: [^\n]*/${folder}/${failing}\n"
        FAIL_REGULAR_EXPRESSION "replay: [0-9]+ inputs")
endforeach()
