/* tests/fuzz/replay_probe.cpp: a harness that fails on purpose, to show that the replay
 * names the input that made it fail: "fail" at an input's start fails a check, "over"
 * reads one byte past the input (a sanitizer's report), anything else passes. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(size < 4 || memcmp(data, "fail", 4) != 0, "the probe's input does not ask to fail");
    if (size >= 4 && memcmp(data, "over", 4) == 0) {
        volatile const uint8_t *past = data + size;
        return *past;
    }
    return 0;
}
