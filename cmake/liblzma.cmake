# liblzma for the Windows package builder: Debian has none built for mingw, so it is built
# here from Debian's own source package of xz-utils (scripts/install-deps.sh fetches it with
# apt-get source into .cache/sources), with the cross compiler of this build, static, the
# library only. The same sources as the Linux liblzma, so both builders pack the same bytes.
include(ExternalProject)
file(GLOB LIBLZMA_SOURCE_CANDIDATES ${CMAKE_SOURCE_DIR}/.cache/sources/xz-utils-*/configure)
if(NOT LIBLZMA_SOURCE_CANDIDATES)
    message(FATAL_ERROR "no xz-utils source in ${CMAKE_SOURCE_DIR}/.cache/sources: run scripts/install-deps.sh")
endif()
list(GET LIBLZMA_SOURCE_CANDIDATES 0 LIBLZMA_CONFIGURE)
get_filename_component(LIBLZMA_SOURCE_DIR ${LIBLZMA_CONFIGURE} DIRECTORY)
get_filename_component(LIBLZMA_CC ${CMAKE_C_COMPILER} NAME)
string(REGEX REPLACE "-gcc$" "" LIBLZMA_HOST ${LIBLZMA_CC})
set(LIBLZMA_PREFIX ${CMAKE_BINARY_DIR}/liblzma)
ExternalProject_Add(liblzma_build
    SOURCE_DIR ${LIBLZMA_SOURCE_DIR}
    BINARY_DIR ${LIBLZMA_PREFIX}/build
    INSTALL_DIR ${LIBLZMA_PREFIX}
    CONFIGURE_COMMAND ${LIBLZMA_SOURCE_DIR}/configure --quiet --host=${LIBLZMA_HOST} --prefix=<INSTALL_DIR>
        --enable-static --disable-shared --enable-threads=win95 --disable-nls --disable-doc
        --disable-scripts --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo
        --disable-lzma-links CC=${CMAKE_C_COMPILER} CFLAGS=-O2
    BUILD_COMMAND make -C src/liblzma
    INSTALL_COMMAND make -C src/liblzma install
    BUILD_BYPRODUCTS ${LIBLZMA_PREFIX}/lib/liblzma.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON)
file(MAKE_DIRECTORY ${LIBLZMA_PREFIX}/include)
add_library(liblzma STATIC IMPORTED)
set_target_properties(liblzma PROPERTIES IMPORTED_LOCATION ${LIBLZMA_PREFIX}/lib/liblzma.a
    INTERFACE_INCLUDE_DIRECTORIES ${LIBLZMA_PREFIX}/include INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
add_dependencies(liblzma liblzma_build)
