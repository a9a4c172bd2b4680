// The request's hex dump: its two heading lines, rows of 16 with a gap after the eighth
// byte, and the closing blank lines.
#include "capture.h"
#include "qusk.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const char* const heading =
    "      00  01  02  03  04  05  06  07   08  09  0A  0B  0C  0D  0E  0F\n"
    "      ---------------------------------------------------------------\n";

TEST(HexDump, RowsOfSixteen) {
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 18; ++i) bytes.push_back(uint8_t(i * 0x11));
    EXPECT_EQ(capture([&](FILE* f) { hex_dump(f, bytes, 18); }),
              std::string(heading) +
                  " 000  00  11  22  33  44  55  66  77   88  99  AA  BB  CC  DD  EE  FF   \n"
                  " 010  10  21  \n\n");
}

TEST(HexDump, CountsOfZeroEightAndSixteen) {
    const std::vector<uint8_t> bytes(40, 0xA5);
    EXPECT_EQ(capture([&](FILE* f) { hex_dump(f, bytes, 0); }), std::string(heading) + "\n\n");
    EXPECT_EQ(capture([&](FILE* f) { hex_dump(f, bytes, 8); }),
              std::string(heading) + " 000  A5  A5  A5  A5  A5  A5  A5  A5   \n\n");
    EXPECT_EQ(capture([&](FILE* f) { hex_dump(f, bytes, 16); }),
              std::string(heading) +
                  " 000  A5  A5  A5  A5  A5  A5  A5  A5   A5  A5  A5  A5  A5  A5  A5  A5   \n"
                  "\n\n");
    // The count never reaches past the bytes.
    EXPECT_EQ(capture([&](FILE* f) { hex_dump(f, Bytes(bytes).first(8), 100); }),
              capture([&](FILE* f) { hex_dump(f, bytes, 8); }));
}

} // namespace
