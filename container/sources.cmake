# Package container: layout, checksum, extraction; all portable. pack.cpp (the writing
# side) is only pulled out of the library by the package builder and the tests.
set(CONTAINER_PORTABLE container/layout.cpp container/crc32.cpp container/paths.cpp container/extract.cpp container/payload.cpp container/pack.cpp)
set(CONTAINER_WIN32)
