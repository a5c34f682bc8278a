/* platform/nocrt.cpp: the only run-time routines the stub has. The compiler may emit
 * calls to these for block copies and clears even in freestanding code. */
#include <stddef.h>

/* Keep the optimiser from turning these loops back into calls to themselves. */
#define NOCRT_ROUTINE extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"), used))

NOCRT_ROUTINE void *memset(void *target, int value, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(target);
    while (size--)
        *p++ = static_cast<unsigned char>(value);
    return target;
}

NOCRT_ROUTINE void *memcpy(void *target, const void *source, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(target);
    const unsigned char *q = static_cast<const unsigned char *>(source);
    while (size--)
        *p++ = *q++;
    return target;
}

NOCRT_ROUTINE void *memmove(void *target, const void *source, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(target);
    const unsigned char *q = static_cast<const unsigned char *>(source);
    if (p < q) {
        while (size--)
            *p++ = *q++;
    } else {
        while (size--)
            p[size] = q[size];
    }
    return target;
}

NOCRT_ROUTINE int memcmp(const void *left, const void *right, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(left);
    const unsigned char *q = static_cast<const unsigned char *>(right);
    for (; size; size--, p++, q++)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}
