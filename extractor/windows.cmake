# The payload extractor, built like the stub: no C run-time, own entry point, imports
# from KERNEL32.dll and USER32.dll only, packed, padded to a multiple of 256 (the archive
# is appended there).
set_source_files_properties(${CMAKE_SOURCE_DIR}/extractor/errors.cpp PROPERTIES COMPILE_OPTIONS "-fexec-charset=CP932")

# The extractor's own copy of the portable code it runs, built smaller than the core: no
# stack probes, which on i686 also forces every call's arguments to be stored instead of
# pushed. Safe only while no frame reaches the 4 KiB guard page, which the build checks;
# the error report's 4 KiB text buffer keeps its probe in the core library.
set(EXTRACTOR_FLAGS ${STUB_COMPILE_FLAGS} -mno-stack-arg-probe -mno-accumulate-outgoing-args
    -Werror=frame-larger-than=2048)
set(EXTRACTOR_PORTABLE ${ARCHIVE_PORTABLE} container/crc32.cpp container/layout.cpp
    common/text.cpp platform/seam_win32.cpp platform/seam_win32_folder.cpp)
list(TRANSFORM EXTRACTOR_PORTABLE PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(extractor_core STATIC ${EXTRACTOR_PORTABLE})
target_compile_options(extractor_core PRIVATE ${EXTRACTOR_FLAGS})
target_compile_definitions(extractor_core PRIVATE ARCHIVE_READS_VERSION_1=0)
add_executable(extractor WIN32
    ${CMAKE_SOURCE_DIR}/extractor/main.cpp
    ${CMAKE_SOURCE_DIR}/extractor/errors.cpp
    ${CMAKE_SOURCE_DIR}/extractor/sink.cpp
    ${CMAKE_SOURCE_DIR}/platform/nocrt.cpp
    ${CMAKE_SOURCE_DIR}/platform/chkstk${LAUNCHER_BITS}.S)
target_compile_options(extractor PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${EXTRACTOR_FLAGS}>)
target_link_options(extractor PRIVATE ${NOCRT_LINK_OPTIONS} -Wl,-Map,${CMAKE_BINARY_DIR}/extractor.map)
target_link_libraries(extractor PRIVATE extractor_core core kernel32 user32 gcc)
set_target_properties(extractor PROPERTIES LINKER_LANGUAGE CXX)
pack_shipped_program(extractor ExtractorEntry ${CMAKE_SOURCE_DIR}/extractor/imports.txt)
