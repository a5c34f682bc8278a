# Self-removal: the texts are portable, the processes and the copied routine are Win32.
# The routine is assembly, one file per architecture; SELFREMOVE_WIN32_ASM names it on
# its own too, for the routine's test program.
set(SELFREMOVE_PORTABLE selfremove/texts.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SELFREMOVE_WIN32_ASM selfremove/routine32.S)
else()
    set(SELFREMOVE_WIN32_ASM selfremove/routine64.S)
endif()
set(SELFREMOVE_WIN32 selfremove/cleanup.cpp selfremove/memory.cpp ${SELFREMOVE_WIN32_ASM})
