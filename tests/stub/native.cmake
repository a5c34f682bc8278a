# Checks of the built stubs: imports, subsystem version, size, no separator text, layout.
if(WIN32_BUILD_DIR)
    add_test(NAME stub.win32 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN32_BUILD_DIR}/launcher.exe 32 ${WIN32_BUILD_DIR}/launcher.exe.linked)
    set_tests_properties(stub.win32 PROPERTIES LABELS stub)
endif()
if(WIN64_BUILD_DIR)
    add_test(NAME stub.win64 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN64_BUILD_DIR}/launcher.exe 64 ${WIN64_BUILD_DIR}/launcher.exe.linked)
    set_tests_properties(stub.win64 PROPERTIES LABELS stub)
endif()
# The payload extractor is a shipped program too: the same checks, and USER32.dll kept out
# of its import table (loaded for an error box only).
if(WIN32_BUILD_DIR)
    add_test(NAME stub.extractor.win32 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN32_BUILD_DIR}/extractor.exe 32 ${WIN32_BUILD_DIR}/extractor.exe.linked USER32.dll)
    set_tests_properties(stub.extractor.win32 PROPERTIES LABELS stub)
endif()
if(WIN64_BUILD_DIR)
    add_test(NAME stub.extractor.win64 COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stub/check_stub.py ${WIN64_BUILD_DIR}/extractor.exe 64 ${WIN64_BUILD_DIR}/extractor.exe.linked USER32.dll)
    set_tests_properties(stub.extractor.win64 PROPERTIES LABELS stub)
endif()

# The packed layout: the packer's stream decoded by the decoder as the programs build it
# (natively, under the sanitizers) and by the packer's reference, the packer's refusals;
# and the code the compiler cannot check any more (frames made at link time, a decoder
# that runs before the rest is unpacked).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(unpack_tool ${CMAKE_SOURCE_DIR}/tests/stub/unpack_tool.cpp ${CMAKE_SOURCE_DIR}/platform/unpack.cpp)
set(pack_test_images)
if(WIN32_BUILD_DIR)
    list(APPEND pack_test_images ${WIN32_BUILD_DIR}/launcher.exe ${WIN32_BUILD_DIR}/extractor.exe)
endif()
add_test(NAME stub.pack_image
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/stub/test_pack_image.py $<TARGET_FILE:unpack_tool>
            ${pack_test_images})
set_tests_properties(stub.pack_image PROPERTIES LABELS stub)
# No image of the Windows trees carries a time stamp, shipped or not.
set(time_stamp_trees)
foreach(tree WIN32 WIN64)
    if(${tree}_BUILD_DIR)
        list(APPEND time_stamp_trees ${${tree}_BUILD_DIR})
    endif()
endforeach()
if(time_stamp_trees)
    add_test(NAME stub.no_time_stamps
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/stub/check_time_stamps.py ${time_stamp_trees})
    set_tests_properties(stub.no_time_stamps PROPERTIES LABELS stub)
endif()
add_test(NAME stub.check_code_catches
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/stub/test_check_code.py)
set_tests_properties(stub.check_code_catches PROPERTIES LABELS stub)
foreach(tree WIN32 WIN64)
    if(${tree}_BUILD_DIR)
        string(TOLOWER ${tree} name)
        if(tree STREQUAL WIN32)
            set(objdump i686-w64-mingw32-objdump)
            set(prefix _)
            set(suffix @0)
        else()
            set(objdump x86_64-w64-mingw32-objdump)
            set(prefix)
            set(suffix)
        endif()
        foreach(program launcher extractor)
            if(program STREQUAL launcher)
                set(entry ${prefix}LauncherEntry${suffix})
                set(test stub.code.${name})
            else()
                set(entry ${prefix}ExtractorEntry${suffix})
                set(test stub.extractor.code.${name})
            endif()
            add_test(NAME ${test}
                COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/stub/check_code.py ${objdump}
                        ${${tree}_BUILD_DIR}/${program}.exe.linked
                        ${${tree}_BUILD_DIR}/CMakeFiles/${program}.dir/platform/unpack.cpp.obj ${entry})
            set_tests_properties(${test} PROPERTIES LABELS stub)
        endforeach()
    endif()
endforeach()
