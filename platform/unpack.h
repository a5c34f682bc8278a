/* platform/unpack.h: the shipped programs are stored packed: their code and data are
 * unpacked in place, before anything else runs, by the small routine here. The packing
 * is done at build time by tools/pack_image.py; the stream format is described there. */
#ifndef UNPACK_H
#define UNPACK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The unpacking code lives in a section of its own that is stored as it is (the rest is
 * not there yet when it runs); it calls nothing outside that section. */
#ifdef _WIN32
#define UNPACK_CODE __attribute__((section(".unpack"), optimize("no-tree-loop-distribute-patterns", "omit-frame-pointer")))
#else
#define UNPACK_CODE
#endif

/* Writes size bytes decoded from packed into target, then undoes the call and jump
 * filter. The stream is trusted: it is part of the image itself. */
void UnpackImage(unsigned char *target, size_t size, const unsigned char *packed);

/* A packed program's entry point (built with UNPACK_PROGRAM_ENTRY naming the program's
 * own): unpacks the code and data where the linker placed them (cmake/packed.ld), looks
 * up the functions found by name (ResolveImports, platform/imports_win32.cpp), then calls
 * the program's entry. */
#ifdef _WIN32
void __stdcall UnpackEntry(void);

/* Fills the slots of the functions found by name, of every DLL mapped by now. */
void ResolveImports(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
