# Pads FILE with zero bytes to a multiple of 256 and prints its size, saying what it is (WHAT).
file(SIZE "${FILE}" size)
math(EXPR rest "${size} % 256")
if(NOT rest EQUAL 0)
    math(EXPR missing "256 - ${rest}")
    # file(APPEND) cannot write zero bytes.
    execute_process(COMMAND python3 -c "import sys; open(sys.argv[1],'ab').write(bytes(int(sys.argv[2])))" "${FILE}" "${missing}")
    file(SIZE "${FILE}" size)
endif()
message(STATUS "program built: ${WHAT}: ${FILE}: ${size} bytes")
