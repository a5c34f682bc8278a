# Windows builds: the stub without a C run-time, the package builder, the fixtures.
enable_language(RC)
enable_language(ASM)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(LAUNCHER_BITS 32)
    set(LAUNCHER_ENTRY _LauncherEntry@0)
    # Windows 95 machines may be a 486: no cmov, no SSE.
    set(LAUNCHER_ARCH_FLAGS -march=i486 -mtune=generic -mpreferred-stack-boundary=2)
else()
    set(LAUNCHER_BITS 64)
    set(LAUNCHER_ENTRY LauncherEntry)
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
    -Wl,--no-insert-timestamp -Wl,--gc-sections)

add_library(core STATIC ${PORTABLE_SOURCES} ${CMAKE_SOURCE_DIR}/platform/seam_win32.cpp
    ${CMAKE_SOURCE_DIR}/platform/seam_win32_folder.cpp)
target_compile_options(core PRIVATE ${STUB_COMPILE_FLAGS} ${SMALL_FRAME_FLAGS})
# The frames larger than a page (the 64 KiB read buffer, the CRC tables, the 4 KiB report
# text) keep their stack probes, so that they touch the guard page in order.
set_source_files_properties(${CMAKE_SOURCE_DIR}/container/payload.cpp ${CMAKE_SOURCE_DIR}/container/extract.cpp
    ${CMAKE_SOURCE_DIR}/common/report.cpp
    TARGET_DIRECTORY core PROPERTIES COMPILE_OPTIONS "-mstack-arg-probe;-maccumulate-outgoing-args;-Wno-frame-larger-than")

set(LAUNCHER_WIN32_SOURCES ${LAUNCHER_WIN32} ${INSTALL_WIN32} ${SELFREMOVE_WIN32})
list(TRANSFORM LAUNCHER_WIN32_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

add_executable(launcher WIN32
    ${LAUNCHER_WIN32_SOURCES}
    ${CMAKE_SOURCE_DIR}/platform/sink_msgbox.cpp
    ${CMAKE_SOURCE_DIR}/platform/nocrt.cpp
    ${CMAKE_SOURCE_DIR}/platform/chkstk${LAUNCHER_BITS}.S
    ${CMAKE_SOURCE_DIR}/resources/launcher.rc)
target_compile_options(launcher PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${STUB_COMPILE_FLAGS} ${SMALL_FRAME_FLAGS}>)
# The dialog's font name is written in UTF-8 in the resource script.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/launcher.rc PROPERTIES COMPILE_FLAGS "-c 65001"
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/group102.bin;${CMAKE_SOURCE_DIR}/resources/icon32_neutral.bin;${CMAKE_SOURCE_DIR}/resources/icon16_neutral.bin;${CMAKE_SOURCE_DIR}/resources/icon32_ja.bin;${CMAKE_SOURCE_DIR}/resources/icon16_ja.bin")
target_link_options(launcher PRIVATE ${NOCRT_LINK_OPTIONS} -Wl,-e,${LAUNCHER_ENTRY}
    -Wl,-Map,${CMAKE_BINARY_DIR}/launcher.map)
target_link_libraries(launcher PRIVATE core kernel32 user32 gcc)
set_target_properties(launcher PROPERTIES LINKER_LANGUAGE CXX)
# The image must be a multiple of 256 bytes: the separator block is searched for only there.
add_custom_command(TARGET launcher POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:launcher> -P ${CMAKE_SOURCE_DIR}/cmake/pad256.cmake
    VERBATIM)

# The package builder as a Windows console program, with the ordinary run-time.
include(${CMAKE_SOURCE_DIR}/tools/sfxpack.cmake)
add_executable(sfxpack ${SFXPACK_SOURCES} ${SFXPACK_WIN32} ${CMAKE_SOURCE_DIR}/tools/folderpack_win32.cpp)
target_link_libraries(sfxpack PRIVATE core)
# No message sink: the tool prints what went wrong. The core's functions are in sections of
# their own, so dropping the unused ones leaves out the report box that would need one.
target_link_options(sfxpack PRIVATE -static -Wl,--gc-sections)

foreach(extra extractor tests/fixtures demo bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${extra}/windows.cmake)
        include(${CMAKE_SOURCE_DIR}/${extra}/windows.cmake)
    endif()
endforeach()
