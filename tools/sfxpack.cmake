# The package builder: its command line, build and inspection, the image's resources
# (image/), the folder side with the archive writer, and its file layers, one of two
# chosen here by the system the tool is built for.
set(IMAGE_SOURCES image/layout.cpp image/identity.cpp)
set(SFXPACK_SOURCES tools/sfxpack.cpp tools/build.cpp tools/inspect.cpp tools/outputs.cpp tools/folder.cpp
    tools/identity.cpp ${IMAGE_SOURCES})
set(SFXPACK_FOLDER archive/pack.cpp tools/folderpack.cpp)
set(SFXPACK_POSIX tools/files_posix.cpp)
set(SFXPACK_WIN32 tools/files_win32.cpp)
set(SFXPACK_FOLDER_POSIX ${SFXPACK_FOLDER} tools/folderfs_posix.cpp)
set(SFXPACK_FOLDER_WIN32 ${SFXPACK_FOLDER} tools/folderfs_win32.cpp)
foreach(list IMAGE_SOURCES SFXPACK_SOURCES SFXPACK_POSIX SFXPACK_WIN32 SFXPACK_FOLDER_POSIX SFXPACK_FOLDER_WIN32)
    list(TRANSFORM ${list} PREPEND ${CMAKE_SOURCE_DIR}/)
endforeach()
