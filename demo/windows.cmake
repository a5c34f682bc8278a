# Demo package programs, separate from the launcher: a sample installer ("Demo Setup")
# and the payload extractor that carries it. Ordinary run-time, linked statically,
# written to <build>/demo/ as installer.exe and extractor.exe.
set(DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(DEMO_SOURCE_DIR ${CMAKE_SOURCE_DIR}/demo)
set(DEMO_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)

add_executable(demo_installer WIN32
    ${DEMO_SOURCE_DIR}/installer/installer.cpp
    ${DEMO_SOURCE_DIR}/installer/installer.rc)
target_include_directories(demo_installer PRIVATE ${DEMO_SOURCE_DIR}/installer)
target_compile_options(demo_installer PRIVATE ${DEMO_WARNINGS})
target_link_options(demo_installer PRIVATE -static -s)
set_source_files_properties(${DEMO_SOURCE_DIR}/installer/installer.rc PROPERTIES
    OBJECT_DEPENDS ${DEMO_SOURCE_DIR}/installer/resource.h)

# The extractor's resource script names files of this build tree, so it is generated.
set(DEMO_INSTALLER_EXE ${DEMO_DIR}/installer.exe)
set(DEMO_SETUP_INI ${DEMO_SOURCE_DIR}/extractor/Setup.ini)
set(DEMO_EXTRACTOR_RC ${CMAKE_CURRENT_BINARY_DIR}/demo_extractor.rc)
configure_file(${DEMO_SOURCE_DIR}/extractor/extractor.rc.in ${DEMO_EXTRACTOR_RC} @ONLY)
set_source_files_properties(${DEMO_EXTRACTOR_RC} PROPERTIES
    OBJECT_DEPENDS "${DEMO_INSTALLER_EXE};${DEMO_SETUP_INI}")
add_executable(demo_extractor WIN32 ${DEMO_SOURCE_DIR}/extractor/extractor.cpp ${DEMO_EXTRACTOR_RC})
target_compile_options(demo_extractor PRIVATE ${DEMO_WARNINGS})
target_link_options(demo_extractor PRIVATE -static -s)
add_dependencies(demo_extractor demo_installer)

set_target_properties(demo_installer demo_extractor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DEMO_DIR})
set_target_properties(demo_installer PROPERTIES OUTPUT_NAME installer)
set_target_properties(demo_extractor PROPERTIES OUTPUT_NAME extractor)
