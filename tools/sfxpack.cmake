# The package builder: its command line, its commands and the package they write and read,
# the publisher's identity in the image (image/), the folder side with the archive writer
# on liblzma, and its file layers, one of two chosen here by the system the tool is built
# for (the Windows build's liblzma comes from cmake/liblzma.cmake).
set(IMAGE_SOURCES image/layout.cpp image/identity.cpp)
set(SFXPACK_SOURCES tools/sfxpack.cpp tools/usage.cpp tools/json.cpp tools/report.cpp tools/outputs.cpp tools/inputs.cpp
    tools/packagewrite.cpp tools/packageread.cpp tools/build.cpp tools/inspect.cpp tools/certificate.cpp tools/identity.cpp
    tools/folderwrite.cpp tools/folderread.cpp tools/folderextract.cpp tools/foldercheck.cpp tools/folderfigures.cpp tools/folderlikeness.cpp tools/folderloop.cpp
    tools/names.cpp
    ${IMAGE_SOURCES})
set(SFXPACK_POSIX tools/files_posix.cpp tools/folderfs_posix.cpp)
set(SFXPACK_WIN32 tools/files_win32.cpp tools/folderfs_win32.cpp archive/pack.cpp)
foreach(list IMAGE_SOURCES SFXPACK_SOURCES SFXPACK_POSIX SFXPACK_WIN32)
    list(TRANSFORM ${list} PREPEND ${CMAKE_SOURCE_DIR}/)
endforeach()
set_source_files_properties(${CMAKE_SOURCE_DIR}/tools/sfxpack.cpp PROPERTIES
    COMPILE_DEFINITIONS "SFXPACK_VERSION=\"${PROJECT_VERSION}\"")
