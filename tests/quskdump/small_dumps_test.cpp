// The inquiry, LCD, LUN map and MS status dumps.
#include "capture.h"
#include "quskdump.h"
#include "record.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The entry on `bytes` as the input, loaded the way the driver loads it, in a child.
ChildResult run_entry(DumpEntry entry, ByteView bytes, bool raw = false) {
    // The entry takes a DumpInput, so the raw bytes pass through input_of first. Both locals
    // outlive the lambda's references because run_in_child hands back a finished result.
    const DumpInput input = input_of(bytes);
    const DumpSettings settings{.raw = raw};
    // An entry can end the program itself, as the decoders do on a size they refuse. In a child
    // that exit becomes a status to compare and does not stop the test run.
    return run_in_child([&] { entry(input, settings); });
}

// The last line gets its newline too, so join({"a", "b"}) is "a\nb\n" and a dump that drops its
// final newline fails the comparison.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

class SmallDumps : public ::testing::Test {};

// --- INQ --------------------------------------------------------------------------------------

TEST_F(SmallDumps, InqFromA36ByteInputAlone) {
    Record r(36);
    // Bytes 0 to 7 come out in hex on the data line, with a space after each one, including the
    // last.
    r.u8(0, 0x0d).u8(1, 0x80).u8(2, 0x02).u8(3, 0x32).u8(4, 0x1f).u8(5, 0x00).u8(6, 0x10).u8(7,
                                                                                             0xa2);
    // The three texts fill their fields exactly: vendor in 8 to 15, product in 16 to 31, revision
    // in 32 to 35. The product's trailing blanks must survive inside the angle brackets.
    r.text(8, "QUSKCORP").text(16, "RAID CTRL 960   ").text(32, "2.17");
    const ChildResult res = run_entry(dump_inq, r.view());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              join({"INQ - Inquiry", " data:     0d 80 02 32 1f 00 10 a2 ", " vendor:   <QUSKCORP>",
                    " product:  <RAID CTRL 960   >", " revision: <2.17>"}));
}

TEST_F(SmallDumps, InqShowsUnprintableBytesAsDots) {
    Record r(INQ_SIZE);
    // vendor: tab, 0x80, and the edges of the printable range
    r.u8(8, 'A').u8(9, '\t').u8(10, 0x80).u8(11, 0x20).u8(12, 0x7e).u8(13, 0x7f).u8(14, 0x1f).u8(
        15, 'Z');
    // The 0xff sits in the middle of the product field, so the text after it must still appear.
    r.text(16, "PRODUCT").u8(23, 0xff).text(24, "12345678");
    // A zero byte becomes a dot like the newline does; it does not end the revision text.
    r.u8(32, 0x00).text(33, "v1").u8(35, 0x0a);
    const auto lines = split_lines(capture([&](FILE* f) { print_inq(f, r.view()); }));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], " vendor:   <A.. ~..Z>");
    EXPECT_EQ(lines[3], " product:  <PRODUCT.12345678>");
    EXPECT_EQ(lines[4], " revision: <.v1.>");
}

TEST_F(SmallDumps, InqOfA10ByteInputReadsZerosPastIt) {
    // Ten bytes hold the data line and two vendor characters. The other six vendor bytes, the
    // product and the revision lie past the end and must show as dots.
    Record r(10);
    for (unsigned i = 0; i < 8; ++i) r.u8(i, i + 1);
    r.text(8, "QK");
    const ChildResult res = run_entry(dump_inq, r.view());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              join({"INQ - Inquiry", " data:     01 02 03 04 05 06 07 08 ", " vendor:   <QK......>",
                    " product:  <" + std::string(16, '.') + ">", " revision: <....>"}));
}

TEST_F(SmallDumps, InqTextPrintsTheBytesFromFirstToEnd) {
    Record r(8);
    // The literal is split because a hex escape takes as many hex digits as follow, and c, d, e
    // and f are hex digits.
    r.text(0, "ab\x01"
              "cdefg");
    // The end is exclusive: offsets 1 to 4 print, giving four characters, and no newline is added.
    EXPECT_EQ(capture([&](FILE* f) { print_inq_text(f, r.view(), 1, 5); }), "b.cd");
}

// --- LCD --------------------------------------------------------------------------------------

TEST_F(SmallDumps, LcdLines) {
    // The display is four slots of 22 bytes, at 0, 22, 44 and 66, and the first 20 bytes of a slot
    // are shown.
    Record r(LCD_SIZE);
    r.text(0, "SYSTEM DRIVE 0: OK!!").text(20, "XY");          // 20 printable; slot tail not shown
    // The zero at column 2 blanks the rest of the line to backticks, so none of the Z bytes after
    // it may appear.
    r.text(22, "AB").u8(24, 0).fill(25, 17, 'Z');              // ends at its third byte
    r.text(44, "T\x07M\x7fP~").u8(50, 0x80).fill(51, 13, 'x'); // unprintable inside the line
    // Offsets 86 and 87 are the two tail bytes of the slot at 66, whose 20 shown bytes stay zero.
    r.text(86, "QR");                                          // line 4 empty
    const ChildResult res = run_entry(dump_lcd, r.view());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              join({"LCD - LCD Display", "+====================+", "|SYSTEM DRIVE 0: OK!!|",
                    "|AB" + std::string(18, '`') + "|", "|T`M`P~`xxxxxxxxxxxxx|",
                    "|" + std::string(20, '`') + "|", "+====================+"}));
}

// --- LM ---------------------------------------------------------------------------------------

TEST_F(SmallDumps, LunMapRows) {
    Record r(LM_SIZE);
    // A row takes four bytes, one per column, so these are row 0. Digits count from the top bit:
    // 0x81 sets bits 7 and 0 and shows as 0......7, while 0x40 shows as .1......
    r.u8(0, 0x81).u8(1, 0x00).u8(2, 0xff).u8(3, 0x40);
    // Row 3 starts at 3 x 4 = 12. The values 0x01 and 0x80 would swap their output if the bit
    // order were reversed.
    r.u8(12, 0x01).u8(13, 0x80).u8(14, 0x55).u8(15, 0xaa);
    r.u8(28, 0x10).u8(31, 0x02);
    const std::string empty = "........ ........ ........ ........ ";
    const ChildResult res = run_entry(dump_lm, r.view());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, join({"LM - Complex LUN Map", "     #    c0p0     c0p1     c1p0     c1p1",
                             "     =  ======== ======== ======== ========",
                             "     0  0......7 ........ 01234567 .1...... ", "     1  " + empty,
                             "     2  " + empty, "     3  .......7 0....... .1.3.5.7 0.2.4.6. ",
                             "     4  " + empty, "     5  " + empty, "     6  " + empty,
                             "     7  ...3.... ........ ........ ......6. "}));
}

// --- MSS --------------------------------------------------------------------------------------

TEST_F(SmallDumps, MsStatusFields) {
    Record r(MSS_SIZE);
    // Length is the one field here shown in decimal, marked by a trailing dot; 200 would be c8 in
    // hex.
    r.u8(0, 0x01).u8(1, 0x0a).u8(2, 0x1f).u8(3, 200);
    // ControllerInfo 0x007F1A5C splits from the low end: Slot c in bits 0 to 3, nativeSlot 5 in 4
    // to 7, TID a in 8 to 11, nativeTID in bit 12, portID 7f in 16 to 22.
    r.le32(4, 0x12345678).le32(8, 0x89abcdef).le32(12, 0x00000100).le32(16, 0x007F1A5C);
    const ChildResult res = run_entry(dump_mss, r.view());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(
        res.out,
        join({"MSS - MS_Status", "Format         =01", "LUN            =0a", "SysDrive       =1f",
              "Length         =200.", "State          =12345678", "StateInfo      =89abcdef",
              "PartnerStatus  =00000100",
              "ControllerInfo =007f1a5c nativeSlot=5 Slot=c nativeTID=TRUE TID=a portID=7f"}));
}

TEST_F(SmallDumps, MsControllerInfoIgnoresTheUnusedBits) {
    Record r(MSS_SIZE);
    r.le32(16, 0xFF80E000); // bits 13 to 15 and 23 to 31 only
    const auto lines = split_lines(capture([&](FILE* f) { print_mss(f, r.view()); }));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[8],
              "ControllerInfo =ff80e000 nativeSlot=0 Slot=0 nativeTID=FALSE TID=0 portID=00");
}

// --- all four ---------------------------------------------------------------------------------

TEST_F(SmallDumps, RawChangesNothing) {
    Record r(LCD_SIZE);
    // The bytes run from 0x21 to 0x78, printable and never zero, so the LCD text is not cut short.
    for (unsigned i = 0; i < r.size(); ++i) r.u8(i, 0x21 + i);
    const ByteView v = r.view();
    const std::pair<DumpEntry, ByteView> entries[] = {{dump_inq, v},
                                                      {dump_lcd, v},
                                                      {dump_lm, sub_view(v, 0, LM_SIZE)},
                                                      {dump_mss, sub_view(v, 0, MSS_SIZE)}};
    for (const auto& [entry, input] : entries) {
        const ChildResult plain = run_entry(entry, input, false);
        const ChildResult raw = run_entry(entry, input, true);
        EXPECT_EQ(plain.status, 0);
        // Without this, two empty outputs would count as equal and the comparison below would
        // prove nothing.
        EXPECT_FALSE(plain.out.empty());
        EXPECT_EQ(raw.status, 0);
        EXPECT_EQ(raw.out, plain.out);
    }
}

} // namespace
