# Folder archive: format, LZMA and x86-filter decoding, extraction; all portable. The
# liblzma writer (pack.cpp) is native only and listed in archive/native.cmake.
set(ARCHIVE_PORTABLE archive/format.cpp archive/lzma.cpp archive/bcj.cpp archive/unpack.cpp archive/extract.cpp)
set(ARCHIVE_WIN32)
