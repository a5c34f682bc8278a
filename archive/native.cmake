# The archive writer on liblzma, for sfxpack, the tests and the benchmarks.
find_library(LZMA_LIBRARY lzma REQUIRED)
add_library(archive_pack STATIC ${CMAKE_SOURCE_DIR}/archive/pack.cpp)
target_link_libraries(archive_pack PUBLIC core_native ${LZMA_LIBRARY})
target_link_libraries(unit_tests PRIVATE archive_pack)
