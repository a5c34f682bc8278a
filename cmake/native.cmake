# Native (Linux) build: the portable core under the sanitizers, its unit tests,
# the package builder, and the end-to-end tests that drive the Windows builds under Wine.
option(LAUNCHER_SANITIZE "Build the portable core and its tests with ASan and UBSan" ON)
set(WIN32_BUILD_DIR "" CACHE PATH "Build tree of the shipped 32-bit Windows build")
set(WIN64_BUILD_DIR "" CACHE PATH "Build tree of the x86_64 Windows test build")

include_directories(${CMAKE_SOURCE_DIR})
add_compile_options(-Wall -Wextra -g)
if(LAUNCHER_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

add_library(core_native STATIC ${PORTABLE_SOURCES}
    ${CMAKE_SOURCE_DIR}/platform/seam_posix.cpp
    ${CMAKE_SOURCE_DIR}/platform/sink_capture.cpp)

include(${CMAKE_SOURCE_DIR}/tools/sfxpack.cmake)
add_executable(sfxpack ${SFXPACK_SOURCES} ${SFXPACK_POSIX})
target_link_libraries(sfxpack PRIVATE core_native)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES} ${IMAGE_SOURCES})
# zlib only as the reference the integrity record's CRC-32 is checked against.
find_package(ZLIB REQUIRED)
target_link_libraries(unit_tests PRIVATE core_native GTest::gtest_main ZLIB::ZLIB)
# The error texts as the tests know them, shared with the end-to-end tests.
target_compile_definitions(unit_tests PRIVATE ERROR_TEXTS_FILE="${CMAKE_SOURCE_DIR}/tests/error_texts.tsv")
# The resource writer's table runs over the stubs of the configured Windows trees too.
foreach(tree WIN32 WIN64)
    set(stub "")
    if(${tree}_BUILD_DIR)
        set(stub "${${tree}_BUILD_DIR}/launcher.exe")
    endif()
    target_compile_definitions(unit_tests PRIVATE STUB_${tree}="${stub}")
endforeach()
# The package builder tests run the built tool.
add_dependencies(unit_tests sfxpack)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

foreach(extra archive tests/stub tests/i386 tests/resources tests/layers tests/install tests/e2e tests/fuzz bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${extra}/native.cmake)
        include(${CMAKE_SOURCE_DIR}/${extra}/native.cmake)
    endif()
endforeach()
target_link_libraries(sfxpack PRIVATE archive_pack)

# What `cmake --install` puts in place: sfxpack, its manual, and the shipped stub and
# extractor where sfxpack finds them (share/sfxpack/win32 beside bin/).
include(GNUInstallDirs)
install(TARGETS sfxpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/sfxpack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(WIN32_BUILD_DIR)
    install(FILES ${WIN32_BUILD_DIR}/launcher.exe ${WIN32_BUILD_DIR}/extractor.exe
            DESTINATION ${CMAKE_INSTALL_DATADIR}/sfxpack/win32)
endif()
