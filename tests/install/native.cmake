# `cmake --install` of this tree into a scratch prefix, and the installed sfxpack at work.
if(WIN32_BUILD_DIR)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME install COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/check_install.py
             ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-check)
    set_tests_properties(install PROPERTIES LABELS unit)
endif()
