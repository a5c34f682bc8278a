# The package builder: its command line, build and inspection, and its file layer, one of
# two files chosen here by the system the tool is built for.
set(SFXPACK_SOURCES tools/sfxpack.cpp tools/build.cpp tools/inspect.cpp tools/outputs.cpp tools/folder.cpp)
set(SFXPACK_POSIX tools/files_posix.cpp)
set(SFXPACK_WIN32 tools/files_win32.cpp)
list(TRANSFORM SFXPACK_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SFXPACK_POSIX PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SFXPACK_WIN32 PREPEND ${CMAKE_SOURCE_DIR}/)
