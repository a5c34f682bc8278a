# The 386 code of the decoder, which the native tests (x86_64) never run: built with
# g++ -m32 as the extractor's code is and compared with the plain formula.
add_test(NAME unit.bit_decoder_i386
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/i386/run.py ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(unit.bit_decoder_i386 PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
