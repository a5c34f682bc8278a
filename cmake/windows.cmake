# Windows builds: the stub without a C run-time, the package builder, the fixtures.
enable_language(RC)
enable_language(ASM)
# No time stamp in any image this tree links (shipped programs, the packer, fixtures, fault
# and demo builds): the same sources give the same bytes (tests/stub/check_time_stamps.py).
add_link_options(-Wl,--no-insert-timestamp)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(LAUNCHER_BITS 32)
    set(UNPACK_ENTRY _UnpackEntry@0)
    # Windows 95 machines may be a 486: no cmov, no SSE.
    set(LAUNCHER_ARCH_FLAGS -march=i486 -mtune=generic -mpreferred-stack-boundary=2)
else()
    set(LAUNCHER_BITS 64)
    set(UNPACK_ENTRY UnpackEntry)
    set(LAUNCHER_ARCH_FLAGS)
endif()

# Code that goes into the stub: no exceptions, no unwind tables, no run-time calls
# beyond memset/memcpy/memcmp (platform/nocrt.cpp) and the stack probe (platform/chkstk${LAUNCHER_BITS}.S).
# Data aligned only as the ABI asks: the wider alignment meant for vector loads pads
# the read-only tables, and every 512 bytes of section show in the file.
set(STUB_COMPILE_FLAGS
    ${LAUNCHER_ARCH_FLAGS} -Os -malign-data=abi -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fno-ident -ffunction-sections -Wall -Wextra)

include_directories(${CMAKE_SOURCE_DIR})

# Frames below a page need no stack probe: the stack grows through its guard page as it
# is touched. Without probes gcc also pushes call arguments instead of storing them, which
# makes the stub's code about a tenth smaller; the build fails should a frame reach 2 KiB.
set(SMALL_FRAME_FLAGS -mno-stack-arg-probe -mno-accumulate-outgoing-args -Werror=frame-larger-than=2048)

# How both shipped programs (the stub and the payload extractor) are linked: no run-time,
# a GUI image for subsystem 4.0 that Windows 95 loads at its preferred base, stripped,
# the same bytes for the same sources, unused code dropped.
set(NOCRT_LINK_OPTIONS
    -nostdlib -nostartfiles -s
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--disable-dynamicbase -Wl,--disable-nxcompat -Wl,--disable-reloc-section
    -Wl,--no-insert-timestamp -Wl,--gc-sections
    -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/packed.ld -Wl,-e,${UNPACK_ENTRY})

# After the link each shipped program is packed (tools/pack_image.py: its code and data
# unpacked in place at the start by platform/unpack.cpp, which names the program's own
# entry point; most functions looked up by name, from a table packed with the rest), then padded to a multiple of 256 bytes: the separator block and the
# extractor's archive are searched for only there.
# IMPORTS lists the functions the program finds by name (tools/make_imports.py).
find_library(KERNEL32_IMPORTS kernel32 REQUIRED)
find_library(USER32_IMPORTS user32 REQUIRED)
function(pack_shipped_program target entry imports)
    # What the build summary calls it.
    if(target STREQUAL "launcher")
        set(what "the launcher stub")
    elseif(target STREQUAL "extractor")
        set(what "the payload extractor")
    else()
        set(what "${target}, a test variant of the stub, never shipped")
    endif()
    if(LAUNCHER_BITS EQUAL 32 AND NOT what MATCHES "never shipped")
        string(APPEND what " (PE32, shipped)")
    elseif(LAUNCHER_BITS EQUAL 32)
        string(APPEND what " (PE32)")
    else()
        string(APPEND what " (x86_64, a test build that never ships)")
    endif()
    set(table ${CMAKE_BINARY_DIR}/${target}_imports.S)
    add_custom_command(OUTPUT ${table}
        COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make_imports.py ${CMAKE_NM} ${LAUNCHER_BITS} ${imports} ${table}
                ${KERNEL32_IMPORTS} ${USER32_IMPORTS}
        DEPENDS ${imports} ${CMAKE_SOURCE_DIR}/tools/make_imports.py VERBATIM)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/unpack.cpp
        ${CMAKE_SOURCE_DIR}/platform/imports_win32.cpp ${table})
    target_compile_definitions(${target} PRIVATE UNPACK_PROGRAM_ENTRY=${entry})
    # Compiled on its own, so that nothing of the program is inlined into the decoder's
    # section; on x86_64 the linker's symbols are addressed directly: the medium model
    # would read them through pointers kept in .rdata, which is not unpacked yet.
    set(options -fno-lto)
    if(LAUNCHER_BITS EQUAL 64)
        list(APPEND options -mcmodel=small)
    endif()
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/unpack.cpp TARGET_DIRECTORY ${target}
        PROPERTY COMPILE_OPTIONS ${options})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/packed.ld
        ${CMAKE_SOURCE_DIR}/tools/pack_image.py)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/pack_image.py $<TARGET_FILE:${target}>
        COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> "-DWHAT=${what}" -P ${CMAKE_SOURCE_DIR}/cmake/pad256.cmake
        VERBATIM)
endfunction()

add_library(core STATIC ${PORTABLE_SOURCES} ${CMAKE_SOURCE_DIR}/platform/seam_win32.cpp
    ${CMAKE_SOURCE_DIR}/platform/seam_win32_folder.cpp ${CMAKE_SOURCE_DIR}/platform/seam_win32_current.cpp
    ${CMAKE_SOURCE_DIR}/platform/seam_win32_walk.cpp)
# The stub's code is optimised across files at link time (calls between files inlined or
# given register arguments) and keeps no frame pointer (one more register); the objects
# keep their ordinary code too, for the programs linked without it. Each function keeps
# the options it was compiled with (the probes below included); the frame limit is
# checked on the linked code (tests/stub). The payload extractor is built without these,
# so that its decoder's code stays as measured.
set(STUB_LTO_FLAGS -flto -ffat-lto-objects -fomit-frame-pointer)
target_compile_options(core PRIVATE ${STUB_COMPILE_FLAGS} ${SMALL_FRAME_FLAGS} ${STUB_LTO_FLAGS})
# The frames larger than a page (the 64 KiB read buffer, the CRC tables, the 4 KiB report
# text) keep their stack probes, so that they touch the guard page in order.
set_source_files_properties(${CMAKE_SOURCE_DIR}/container/payload.cpp ${CMAKE_SOURCE_DIR}/container/extract.cpp
    ${CMAKE_SOURCE_DIR}/common/report.cpp
    TARGET_DIRECTORY core PROPERTIES COMPILE_OPTIONS "-mstack-arg-probe;-maccumulate-outgoing-args;-Wno-frame-larger-than")

set(LAUNCHER_WIN32_SOURCES ${LAUNCHER_WIN32} ${INSTALL_WIN32} ${SELFREMOVE_WIN32})
list(TRANSFORM LAUNCHER_WIN32_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# The launcher; STARTS is how it starts programs: platform/process_start_win32.cpp for
# the shipped stub, platform/process_fault_win32.cpp for a test build that can fail them.
function(add_launcher target starts)
    add_executable(${target} WIN32
        ${LAUNCHER_WIN32_SOURCES}
        ${CMAKE_SOURCE_DIR}/platform/process_win32.cpp
        ${CMAKE_SOURCE_DIR}/platform/${starts}
        ${CMAKE_SOURCE_DIR}/platform/sink_msgbox.cpp
        ${CMAKE_SOURCE_DIR}/platform/nocrt.cpp
        ${CMAKE_SOURCE_DIR}/platform/chkstk${LAUNCHER_BITS}.S
        ${CMAKE_SOURCE_DIR}/resources/launcher.rc)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${STUB_COMPILE_FLAGS} ${SMALL_FRAME_FLAGS} ${STUB_LTO_FLAGS}>)
    target_link_options(${target} PRIVATE ${NOCRT_LINK_OPTIONS} -flto -Os ${LAUNCHER_ARCH_FLAGS}
        -Wl,-Map,${CMAKE_BINARY_DIR}/${target}.map)
    target_link_libraries(${target} PRIVATE core kernel32 user32 gcc)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    pack_shipped_program(${target} LauncherEntry ${CMAKE_SOURCE_DIR}/launcher/imports.txt)
endfunction()
# The dialog's font name is written in UTF-8 in the resource script.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/launcher.rc PROPERTIES COMPILE_FLAGS "-c 65001"
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/group102.bin;${CMAKE_SOURCE_DIR}/resources/icon32_neutral.bin;${CMAKE_SOURCE_DIR}/resources/icon16_neutral.bin;${CMAKE_SOURCE_DIR}/resources/icon32_ja.bin;${CMAKE_SOURCE_DIR}/resources/icon16_ja.bin")
add_launcher(launcher process_start_win32.cpp)
# Never shipped: the end-to-end tests' way to a system that demands elevation, and to an
# installer that outlives the wait for its end (3 s instead of 5 minutes).
add_launcher(launcher-faults process_fault_win32.cpp)
target_compile_definitions(launcher-faults PRIVATE INSTALLER_END_DIVISOR=100)

# The package builder as a Windows console program, with the ordinary run-time.
include(${CMAKE_SOURCE_DIR}/cmake/liblzma.cmake)
include(${CMAKE_SOURCE_DIR}/tools/sfxpack.cmake)
add_executable(sfxpack ${SFXPACK_SOURCES} ${SFXPACK_WIN32})
target_link_libraries(sfxpack PRIVATE core liblzma shell32)
# No message sink: the tool prints what went wrong. The core's functions are in sections of
# their own, so dropping the unused ones leaves out the report box that would need one.
target_link_options(sfxpack PRIVATE -static -Wl,--gc-sections)

foreach(extra extractor tests/fixtures demo bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${extra}/windows.cmake)
        include(${CMAKE_SOURCE_DIR}/${extra}/windows.cmake)
    endif()
endforeach()
