# The archive writer on liblzma and the packer's folder side, for sfxpack and the tests.
find_library(LZMA_LIBRARY lzma REQUIRED)
add_library(archive_pack STATIC ${SFXPACK_FOLDER_POSIX})
target_link_libraries(archive_pack PUBLIC core_native ${LZMA_LIBRARY})
target_link_libraries(sfxpack PRIVATE archive_pack)
target_link_libraries(unit_tests PRIVATE archive_pack)
