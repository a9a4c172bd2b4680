// The hex-ASCII reader: the colon rule, digit pairs, the blank rule, the characters that
// stop a line, 79-character pieces, a last line without newline, the byte limit, and streams
// that never end or cannot be read.
#include "qusk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// The stream holding `text`, read into a buffer of `limit` bytes followed by a guard byte
// that must never be written. Returns the count and the bytes stored.
ByteList read_text(const std::string& text, size_t limit, uint32_t* count) {
    std::vector<uint8_t> buffer(limit + 1, 0xEE);
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    *count = read_hex_file(f, MutableBytes(buffer.data(), limit));
    std::fclose(f);
    EXPECT_EQ(buffer[limit], 0xEE) << "a byte was stored past the limit";
    return ByteList(buffer.begin(), buffer.begin() + *count);
}

struct HexCase {
    const char* name;
    std::string text;
    ByteList bytes;
};

TEST(HexFile, LinesAndTheBytesTheyGive) {
    const std::string zeros78(78, '0');
    const HexCase cases[] = {
        {"inquiry", "12 00 00 00 24 00\n", {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}},
        {"label before a colon", "0010: 1a 2B 3c\n", {0x1A, 0x2B, 0x3C}},
        {"first colon only, the second stops", "12:34:56\n", {0x34}},
        {"digits in pairs", "12345\n", {0x12, 0x34, 0x05}},
        {"odd run", "123\n", {0x12, 0x03}},
        {"a blank ends a one-digit token", "1 2 3\n", {0x01, 0x02, 0x03}},
        {"extra blanks", "   1    2f  \n", {0x01, 0x2F}},
        {"comma stops", "12,34\n", {0x12}},
        {"tab stops", "12\t34\n", {0x12}},
        {"semicolon comment", "0a 0b ; 0c\n", {0x0A, 0x0B}},
        {"letter from g on stops", "12 g4 56\n", {0x12}},
        {"a word of text", "Mode page 8\n", {}},
        {"a word starting with hex digits", "Caching page 08\n", {0xCA, 0x0C}},
        {"carriage return ends the line", "12 34\r\n56\r\n", {0x12, 0x34, 0x56}},
        {"lines in order, empty and text lines passed over",
         "01 02\n\nnot hex\n03\n",
         {0x01, 0x02, 0x03}},
        {"last line without newline", "12 3", {0x12, 0x03}},
        {"colon with nothing after it", "label:\n", {}},
        {"empty file", "", {}},
        // 80 digits: the first piece holds 79 of them, so the pair "12" is cut in two.
        {"79-character pieces", zeros78 + "12\n",
         [] {
             ByteList b(39, 0x00);
             b.push_back(0x01);
             b.push_back(0x02);
             return b;
         }()},
        // The second piece starts again: its own stop rule ...
        {"each piece parses on its own", "zz" + std::string(77, 'x') + "12\n", {0x12}},
        // ... and its own colon rule.
        {"each piece has its own colon", std::string(79, '0') + "ab:cd\n",
         [] {
             ByteList b(40, 0x00);
             b.push_back(0xCD);
             return b;
         }()},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = 0;
        const ByteList bytes = read_text(c.text, 64, &count);
        EXPECT_EQ(count, c.bytes.size());
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(HexFile, ExactlyTheLimitIsAcceptedOneMoreGivesZero) {
    uint32_t count = 0;
    EXPECT_EQ(read_text("01 02 03\n04 05 06\n", 6, &count),
              (ByteList{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(count, 6u);

    read_text("01 02 03\n04 05 06 07\n", 6, &count);
    EXPECT_EQ(count, 0u);
    // Too many bytes in a later line still give 0, and nothing beyond the limit is stored.
    read_text("010203040506\n\n08\n", 6, &count);
    EXPECT_EQ(count, 0u);
}

// A stream of `prefix`, then `fill` up to `total` characters, then its end, or a read error;
// `served` counts what the reader was given.
struct Supply {
    std::string prefix;
    char fill = '\0';
    size_t total = 0;
    bool error = false;
    size_t served = 0;
};

ssize_t supply_read(void* cookie, char* out, size_t size) {
    Supply& s = *static_cast<Supply*>(cookie);
    if (s.served >= s.total) return s.error ? -1 : 0;
    const size_t n = std::min(size, s.total - s.served);
    const size_t from_prefix =
        s.served < s.prefix.size() ? std::min(n, s.prefix.size() - s.served) : 0;
    if (from_prefix > 0) std::memcpy(out, s.prefix.data() + s.served, from_prefix);
    std::memset(out + from_prefix, s.fill, n - from_prefix);
    s.served += n;
    return ssize_t(n);
}

// Streams that never end a line, or never end, are read to the input limit and refused; so
// is one that fails to be read, whatever came before.
TEST(HexFile, EndlessAndFailingStreamsAreRefused) {
    const std::string cdb = "12 00 00 00 24 00\n";
    const size_t endless = 2 * HEX_FILE_INPUT_LIMIT; // what an endless device gives, here
    const std::pair<const char*, Supply> cases[] = {
        {"NULs", {"", '\0', endless}},
        {"a CDB, then NULs", {cdb, '\0', endless}},
        {"a line that never ends", {"", 'z', endless}},
        {"blanks after a byte", {"01", ' ', endless}},
        {"empty lines without end", {"", '\n', endless}},
        {"a read error after a CDB", {cdb, '\0', cdb.size(), true}},
    };
    constexpr size_t STREAM_BUFFER = 512; // what stdio reads ahead
    for (const auto& [name, supply] : cases) {
        SCOPED_TRACE(name);
        Supply s = supply;
        FILE* f = fopencookie(&s, "r", {supply_read, nullptr, nullptr, nullptr});
        ASSERT_NE(f, nullptr);
        char buffer[STREAM_BUFFER];
        std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
        std::vector<uint8_t> bytes(64);
        EXPECT_EQ(read_hex_file(f, MutableBytes(bytes)), 0u);
        std::fclose(f);
        EXPECT_LE(s.served, HEX_FILE_INPUT_LIMIT + STREAM_BUFFER);
    }
}

TEST(HexFile, TheInputLimitIsTheLastCharacterRead) {
    // Empty lines, then a line of bytes: exactly the limit is read whole.
    const std::string line = "12 34\n";
    std::string text(HEX_FILE_INPUT_LIMIT - line.size(), '\n');
    text += line;
    uint32_t count = 0;
    EXPECT_EQ(read_text(text, 64, &count), (ByteList{0x12, 0x34}));
    EXPECT_EQ(read_text("\n" + text, 64, &count), ByteList{});
    EXPECT_EQ(count, 0u);
}

} // namespace
