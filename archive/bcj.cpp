/* archive/bcj.cpp: undoing the x86 branch filter: the 32-bit operands of E8 (call) and
 * E9 (jump) were made absolute by the packer, which compresses repeated calls better. */
#include "archive/lzma.h"

/* A byte that can be the top of a near branch target: all zeros or all ones. */
static int IsTopByte(unsigned char b)
{
    return b == 0 || b == 0xFF;
}

void BcjX86Init(BcjX86State *state)
{
    state->position = 0;
    state->previousMask = 0;
    state->previousPosition = 0u - 5;
}

unsigned BcjX86Decode(BcjX86State *state, unsigned char *buffer, unsigned size)
{
    /* Which recent E8/E9 bytes (a mask of the last three positions) still allow a
     * conversion, and which operand byte to test when one was converted. */
    static const unsigned char kAllowed[8] = {1, 1, 1, 0, 1, 0, 0, 0};
    static const unsigned char kBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};
    unsigned mask = state->previousMask;
    unsigned previous = state->previousPosition;
    unsigned at = 0;

    if (size < 5)
        return 0;
    if (state->position - previous > 5)
        previous = state->position - 5;
    while (at <= size - 5) {
        unsigned char b = buffer[at];
        if (b != 0xE8 && b != 0xE9) {
            at++;
            continue;
        }
        unsigned here = state->position + at;
        unsigned offset = here - previous;
        previous = here;
        if (offset > 5) {
            mask = 0;
        } else {
            for (unsigned i = 0; i < offset; i++) {
                mask &= 0x77;
                mask <<= 1;
            }
        }
        b = buffer[at + 4];
        if (IsTopByte(b) && kAllowed[(mask >> 1) & 7] && (mask >> 1) < 0x10) {
            unsigned source = ((unsigned)b << 24) | ((unsigned)buffer[at + 3] << 16) |
                              ((unsigned)buffer[at + 2] << 8) | buffer[at + 1];
            unsigned target;
            for (;;) {
                target = source - (here + 5);
                if (mask == 0)
                    break;
                unsigned index = kBitNumber[mask >> 1];
                b = (unsigned char)(target >> (24 - index * 8));
                if (!IsTopByte(b))
                    break;
                source = target ^ ((1u << (32 - index * 8)) - 1);
            }
            buffer[at + 4] = (unsigned char)~(((target >> 24) & 1) - 1);
            buffer[at + 3] = (unsigned char)(target >> 16);
            buffer[at + 2] = (unsigned char)(target >> 8);
            buffer[at + 1] = (unsigned char)target;
            at += 5;
            mask = 0;
        } else {
            at++;
            mask |= 1;
            if (IsTopByte(b))
                mask |= 0x10;
        }
    }
    state->previousMask = mask;
    state->previousPosition = previous;
    state->position += at;
    return at;
}
