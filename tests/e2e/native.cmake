# End-to-end tests: packages of both Windows builds run under Wine on Xvfb. One test
# (e2e.setup) makes the Wine prefix and probes whether 32-bit code runs here; every
# scenario_NAME.py beside this file becomes e2e.win64.NAME and e2e.win32.NAME; the
# PE32 ones report themselves skipped where 32-bit code does not run.
if(NOT WIN32_BUILD_DIR OR NOT WIN64_BUILD_DIR)
    message(STATUS "e2e: WIN32_BUILD_DIR and WIN64_BUILD_DIR not both set: no end-to-end tests")
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(E2E_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(E2E_WORK_DIR ${CMAKE_BINARY_DIR}/e2e)
set(E2E_STATE ${E2E_WORK_DIR}/state.json)

add_test(NAME e2e.setup
    COMMAND ${Python3_EXECUTABLE} ${E2E_SOURCE_DIR}/harness.py setup
        --state ${E2E_STATE} --work ${E2E_WORK_DIR}
        --win32 ${WIN32_BUILD_DIR} --win64 ${WIN64_BUILD_DIR} --sfxpack $<TARGET_FILE:sfxpack>)
set_tests_properties(e2e.setup PROPERTIES FIXTURES_SETUP e2e_wine LABELS e2e TIMEOUT 600)

add_test(NAME e2e.cleanup
    COMMAND ${Python3_EXECUTABLE} ${E2E_SOURCE_DIR}/harness.py cleanup --state ${E2E_STATE})
set_tests_properties(e2e.cleanup PROPERTIES FIXTURES_CLEANUP e2e_wine LABELS e2e TIMEOUT 120)

file(GLOB E2E_SCENARIOS CONFIGURE_DEPENDS ${E2E_SOURCE_DIR}/scenario_*.py)
foreach(script IN LISTS E2E_SCENARIOS)
    get_filename_component(scenario ${script} NAME_WE)
    string(REGEX REPLACE "^scenario_" "" scenario ${scenario})
    # A scenario may state its own limit in a line "# e2e-timeout: SECONDS".
    set(timeout 180)
    file(STRINGS ${script} timeout_line REGEX "^# e2e-timeout: [0-9]+$" LIMIT_COUNT 1)
    if(timeout_line)
        string(REGEX REPLACE "^# e2e-timeout: " "" timeout "${timeout_line}")
    endif()
    foreach(build win64 win32)
        add_test(NAME e2e.${build}.${scenario}
            COMMAND ${Python3_EXECUTABLE} ${script} --state ${E2E_STATE} --build ${build})
        set_tests_properties(e2e.${build}.${scenario} PROPERTIES
            FIXTURES_REQUIRED e2e_wine SKIP_RETURN_CODE 77 TIMEOUT ${timeout} LABELS e2e)
    endforeach()
endforeach()
