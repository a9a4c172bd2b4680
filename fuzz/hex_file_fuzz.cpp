// qusk's hex-ASCII reader (-c, -f) on any bytes, as a file it opens, into the transfer
// buffer's size and into a small buffer.
#include "fuzz_harness.h"
#include "qusk.h"

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const size_t capacity : {size_t(TRANSFER_BUFFER_SIZE), size_t(12)}) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (f == nullptr) return 0;
        std::vector<uint8_t> buffer(capacity);
        (void)read_hex_file(f, MutableBytes(buffer));
        std::fclose(f);
    }
    return 0;
}

std::vector<std::string> fuzz_seeds() {
    return {"12 00 00 00 24 00\n", "cdb: 28 00 00 00 00 10 00 00 08 00\n2a 00\n",
            "0:1 2 3 4 5 6 7 8 9 a b c d e f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 "
            "21 22 23 24 25 26 27 28 29\n",
            "ff\r\nzz 01\n\n\n"};
}
