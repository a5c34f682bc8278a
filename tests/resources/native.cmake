# Resource checks: the committed icon data is current, the resource script compiles to
# what the launcher needs (and the check catches broken variants), and the stubs built
# in the Windows trees carry those resources.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(MINGW32_WINDRES i686-w64-mingw32-windres REQUIRED)

add_test(NAME resources.icon_data_current
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/resources/make_icons.py --check
            ${CMAKE_SOURCE_DIR}/resources)

set(resource_toolchains --toolchain i686-w64-mingw32)
find_program(MINGW64_WINDRES x86_64-w64-mingw32-windres)
if(MINGW64_WINDRES)
    list(APPEND resource_toolchains --toolchain x86_64-w64-mingw32)
endif()
add_test(NAME resources.script_and_check
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/resources/test_check_resources.py
            ${CMAKE_SOURCE_DIR}/resources ${resource_toolchains})

# A configured Windows tree must have a built stub: a missing one fails the test.
foreach(tree WIN32 WIN64)
    if(${tree}_BUILD_DIR)
        string(TOLOWER ${tree} name)
        add_test(NAME resources.launcher_${name}
            COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/resources/check_resources.py
                    ${${tree}_BUILD_DIR}/launcher.exe)
        set_tests_properties(resources.launcher_${name} PROPERTIES LABELS resources)
    endif()
endforeach()

set_tests_properties(resources.icon_data_current resources.script_and_check
    PROPERTIES LABELS resources)

# Packages with and without the publisher's identity, read back by objdump and wrestool.
if(WIN32_BUILD_DIR AND WIN64_BUILD_DIR)
    add_test(NAME resources.identity_read_by_tools
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/resources/check_identity.py
                $<TARGET_FILE:sfxpack> ${WIN32_BUILD_DIR} ${WIN64_BUILD_DIR})
    set_tests_properties(resources.identity_read_by_tools PROPERTIES LABELS resources)
endif()
