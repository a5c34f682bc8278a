# Checks of the built stubs: imports, subsystem version, size, no separator text.
if(WIN32_BUILD_DIR)
    add_test(NAME stub.win32 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN32_BUILD_DIR}/launcher.exe 32)
    set_tests_properties(stub.win32 PROPERTIES LABELS stub)
endif()
if(WIN64_BUILD_DIR)
    add_test(NAME stub.win64 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN64_BUILD_DIR}/launcher.exe 64)
    set_tests_properties(stub.win64 PROPERTIES LABELS stub)
endif()
