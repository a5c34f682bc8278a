# The package builder: its command line, its commands and the package they write and read,
# and its file layer, one of two chosen here by the system the tool is built for. Folder
# packages are built and read with liblzma and iconv on Linux only.
set(SFXPACK_SOURCES tools/sfxpack.cpp tools/usage.cpp tools/json.cpp tools/report.cpp tools/outputs.cpp tools/inputs.cpp tools/packagewrite.cpp
    tools/packageread.cpp tools/build.cpp tools/inspect.cpp tools/certificate.cpp)
set(SFXPACK_POSIX tools/files_posix.cpp tools/folderwrite.cpp tools/folderread.cpp tools/folderextract.cpp tools/foldercheck.cpp tools/names.cpp)
set(SFXPACK_WIN32 tools/files_win32.cpp tools/folder_win32.cpp)
list(TRANSFORM SFXPACK_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SFXPACK_POSIX PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SFXPACK_WIN32 PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tools/sfxpack.cpp PROPERTIES
    COMPILE_DEFINITIONS "SFXPACK_VERSION=\"${PROJECT_VERSION}\"")
