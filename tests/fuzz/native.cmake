# Fuzz harnesses in the ordinary native build: each one replays its saved corpus (label
# "fuzz", seconds). The fuzzing itself is bench/fuzz.sh, with clang and libFuzzer.
set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
foreach(harness package cmdline basename report archive)
    add_executable(fuzz_${harness}_replay ${FUZZ_DIR}/fuzz_${harness}.cpp ${FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_${harness}_replay PRIVATE core_native)
    add_test(NAME fuzz.${harness} COMMAND fuzz_${harness}_replay ${FUZZ_DIR}/corpus/${harness})
    set_tests_properties(fuzz.${harness} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
