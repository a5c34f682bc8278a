/* tests/stub/unpack_tool.cpp: the packed image's decoder (platform/unpack.cpp) run natively
 * under the sanitizers, for test_pack_image.py.
 *
 *   unpack_tool STREAM SIZE OUTPUT */
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "platform/unpack.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: unpack_tool STREAM SIZE OUTPUT\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    std::vector<unsigned char> stream;
    int c;
    while ((c = fgetc(file)) != EOF)
        stream.push_back((unsigned char)c);
    fclose(file);
    /* Exactly the stream's bytes: a decoder that reads past them is caught by ASan. */
    unsigned char *packed = (unsigned char *)malloc(stream.size() ? stream.size() : 1);
    for (size_t i = 0; i < stream.size(); i++)
        packed[i] = stream[i];
    size_t size = strtoul(argv[2], 0, 10);
    std::vector<unsigned char> out(size);
    UnpackImage(out.data(), size, packed);
    free(packed);
    file = fopen(argv[3], "wb");
    if (!file || (size && fwrite(out.data(), 1, size, file) != size))
        return 1;
    return fclose(file) ? 1 : 0;
}
