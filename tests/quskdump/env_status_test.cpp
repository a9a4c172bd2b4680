// The environmental status dump.
#include "capture.h"
#include "child_process.h"
#include "json_text.h"
#include "quskdump.h"
#include "record.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The input as the driver leaves it: the bytes of `r`, zeros after them.
DumpInput loaded(const Record& r) {
    return input_of(r.view());
}

// Every line gets a newline, the last one too, so a trailing "" in a list stands for the blank
// line that closes a dump that ran to its end.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The head lines without `raw` for a head of zeros and `pages` pages.
std::vector<std::string> head_lines(int pages) {
    // Two hex digits and three decimal ones are enough, as the page count is a single byte: 255
    // gives "0xff or 255.". The other head fields are fixed text, so a record compared with these
    // lines must leave its bytes 1 to 7 at zero.
    char count[64];
    std::snprintf(count, sizeof count, "  page count:    0x%02x or %d.", pages, pages);
    return {"ENV - Environmental Status", count, "  alloc len:     0x0000 or 0.",
            "  num bytes:     0x0000 or 0."};
}

// Appends in place, so expected text is built up in the order the dump prints it.
void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// The lines of Enclosure element `j` whose 40 bytes are all zero.
std::vector<std::string> zero_enclosure_element(int j) {
    // Zero bytes are expected as "?" in the quoted strings. The hex list already ends in a space,
    // so adding " <" gives the two spaces that stand before the bracket.
    char head[64];
    std::snprintf(head, sizeof head, "  element %d. -------", j);
    std::string product_hex;
    for (int i = 0; i < 16; ++i) product_hex += "00 ";
    return {head,
            "  status:        0x00 or 0. or Absent",
            "  PriPath:       OK",
            "  SecPath:       OK",
            "  Management:    SAF-TE",
            "  slots:         0x00 or 0.",
            "  enclosure ID:  0x00 or 0.",
            "  Ctrlr Type:    0x00 or 0.",
            "  Inquiry: ",
            "    WWN/INQ: (hex)",
            "    00 00 00 00 00 00 00 00 ",
            "    Vendor:  (hex)",
            "    00 00 00 00 00 00 00 00  <" + std::string(8, '?') + ">",
            "    Product:  (hex)",
            "    " + product_hex + " <" + std::string(16, '?') + ">",
            "    Version:  (hex)",
            "    00 00 00 00 "};
}

// Holds no state and serves to group the tests under one name; each test builds its own record.
class EnvStatus : public ::testing::Test {};

// One record with a page of every kind.
Record every_page_record() {
    // The layout is an 8-byte head, then pages back to back. A page is a 4-byte header (code,
    // big-endian length, element count) and its elements: 4 bytes each, or 40 for Enclosure. The
    // offsets are written out by hand, so adding an element moves everything after it. The Fan
    // page starts at 8 and takes 4 + 2 * 4 bytes, which puts Power at 20.
    Record r(INPUT_BUFFER_SIZE);
    // Reserved bytes get distinct nonzero values here and in most elements below, so a raw dump
    // that reads the wrong offset shows a wrong number.
    r.u8(0, 6).be16(1, 0x0102).u8(3, 0x03).u8(4, 0x04).be16(5, 0x00f0).u8(7, 0x07);
    // Fan, 2 elements
    r.u8(8, 1).be16(9, 0x0008).u8(11, 2);
    // A Fan element is status, speed, enclosure ID, reserved.
    r.u8(12, 0x01).u8(13, 0x02).u8(14, 0x05).u8(15, 0x09);
    r.u8(16, 0x07).u8(17, 0x03).u8(18, 0x06).u8(19, 0x00);
    // Power, 1 element
    r.u8(20, 2).be16(21, 0x0004).u8(23, 1);
    // In a Power element the second byte is reserved, where a Fan element has its speed.
    r.u8(24, 0x02).u8(25, 0x11).u8(26, 0x03).u8(27, 0x22);
    // Temp, 2 elements
    r.u8(28, 3).be16(29, 0x0008).u8(31, 2);
    // The low two bits of the first byte are the status and the higher bits are flags: 0x05 is
    // status 1, Ok, with bit 2 left over for the over-temperature warning. The raw temperature
    // 0x4b is 75, shown as 75 - 20 = 55C for SES and 75 - 10 = 65C for SAF-TE.
    r.u8(32, 0x05).u8(33, 0x4b).u8(34, 0x01).u8(35, 0x00);
    // A raw temperature of 0 must come out as -20C and -10C, which needs signed arithmetic.
    r.u8(36, 0x00).u8(37, 0x00).u8(38, 0x02).u8(39, 0x33);
    // Alarm, 1 element
    r.u8(40, 4).be16(41, 0x0004).u8(43, 1);
    // 0x06 is status 2, Failed, plus bit 2, which turns the alarm on.
    r.u8(44, 0x06).u8(45, 0x44).u8(46, 0x07).u8(47, 0x55);
    // UPS, 1 element
    r.u8(48, 5).be16(49, 0x0004).u8(51, 1);
    // 0x15 is status 1, Ok, with bits 2 and 4 set and bit 3 clear. Between them they give failed
    // AC power, good DC power and a low battery, so a mix-up of neighbouring flags shows.
    r.u8(52, 0x15).u8(53, 0x66).u8(54, 0x08).u8(55, 0x77);
    // Enclosure, 2 elements of 40 bytes
    r.u8(56, 6).be16(57, 0x0050).u8(59, 2);
    // 0x10 has status 0, Absent, and bit 4 set, which selects SES management; bits 2 and 3 are
    // clear, so both paths are OK. Slots, enclosure ID and controller type follow.
    r.u8(60, 0x10).u8(61, 0x0c).u8(62, 0x00).u8(63, 0x02);
    // Offsets 67, 68 and 71 are left out and stay zero, so the eight bytes read 50 06 0b 00 00 c2
    // 62 00.
    r.u8(64, 0x50).u8(65, 0x06).u8(66, 0x0b).u8(69, 0xc2).u8(70, 0x62); // WWN
    r.text(72, "AB");                                                   // vendor, then zeros
    // The text fills 80 to 92. The last three bytes test the edges of printable ASCII: 0x7f and
    // 0x1f become "?", while "~" (0x7e) between them is kept.
    r.text(80, "SAF-TE ENCL  ").u8(93, 0x7f).u8(94, '~').u8(95, 0x1f);  // product
    r.text(96, "1.02");                                                 // version
    // The second element starts at 60 + 40. Its 0x0d is status 1 with bits 2 and 3 set, so both
    // paths have failed, and bit 4 clear, so management is SAF-TE: the opposite of the first
    // element in each flag. Its WWN, 104 to 111, stays zero.
    r.u8(100, 0x0d).u8(101, 0x10).u8(102, 0x01).u8(103, 0xff);
    r.text(112, "TERVIX  ").text(120, "DISK SHELF 12   ");
    // The version is shown as hex alone, so bytes that are not text need no "?" here.
    r.u8(136, 0x00).u8(137, 0x01).u8(138, 0x0a).u8(139, 0xff);
    return r;
}

// One expected output line; `raw_only` marks those that appear only when the raw dump is asked
// for.
struct Line {
    const char* text;
    bool raw_only;
};
// Short name for the `raw_only` flag, so that the reserved lines stand out in the table.
constexpr bool R = true;

const Line every_page_lines[] = {
    {"ENV - Environmental Status", false},
    {"  page count:    0x06 or 6.", false},
    {"  alloc len:     0x0102 or 258.", false},
    {"  reserved:      0x03 or 3.", R},
    {"  reserved:      0x04 or 4.", R},
    {"  num bytes:     0x00f0 or 240.", false},
    {"  reserved:      0x07 or 7.", R},
    {"pagecode: 0x01 or 1.  Fan -------------", false},
    {"  page length:   0x0008 or 8.", false},
    {"  num elems:     0x02 or 2.", false},
    {"  element 0. -------", false},
    {"  status:        0x01 or 1. or Ok", false},
    {"  speed:         0x02 or 2. or High.", false},
    {"  enclosure ID:  0x05 or 5.", false},
    {"  reserved:      0x09 or 9.", R},
    {"  element 1. -------", false},
    {"  status:        0x07 or 7. or Unknown", false},
    {"  speed:         0x03 or 3. or Unknown.", false},
    {"  enclosure ID:  0x06 or 6.", false},
    {"  reserved:      0x00 or 0.", R},
    {"pagecode: 0x02 or 2.  Power -------------", false},
    {"  page length:   0x0004 or 4.", false},
    {"  num elems:     0x01 or 1.", false},
    {"  element 0. -------", false},
    {"  status:        0x02 or 2. or Failed", false},
    {"  reserved:      0x11 or 17.", R},
    {"  enclosure ID:  0x03 or 3.", false},
    {"  reserved:      0x22 or 34.", R},
    {"pagecode: 0x03 or 3.  Temp -------------", false},
    {"  page length:   0x0008 or 8.", false},
    {"  num elems:     0x02 or 2.", false},
    {"  element 0. -------", false},
    {"  status:        0x05 or 5. or Ok", false},
    {"  OT Warn:       ON", false},
    {"  temp:          0x4b or 75. or 55C(SES) or 65C(SAF_TE)", false},
    {"  enclosure ID:  0x01 or 1.", false},
    {"  reserved:      0x00 or 0.", R},
    {"  element 1. -------", false},
    {"  status:        0x00 or 0. or Absent", false},
    {"  OT Warn:       OFF", false},
    {"  temp:          0x00 or 0. or -20C(SES) or -10C(SAF_TE)", false},
    {"  enclosure ID:  0x02 or 2.", false},
    {"  reserved:      0x33 or 51.", R},
    {"pagecode: 0x04 or 4.  Alarm -------------", false},
    {"  page length:   0x0004 or 4.", false},
    {"  num elems:     0x01 or 1.", false},
    {"  element 0. -------", false},
    {"  status:        0x06 or 6. or Failed", false},
    {"  Alarm:         ON", false},
    {"  reserved:      0x44 or 68.", R},
    {"  enclosure ID:  0x07 or 7.", false},
    {"  reserved:      0x55 or 85.", R},
    {"pagecode: 0x05 or 5.  UPS -------------", false},
    {"  page length:   0x0004 or 4.", false},
    {"  num elems:     0x01 or 1.", false},
    {"  element 0. -------", false},
    {"  status:        0x15 or 21. or Ok", false},
    {"  AC Pwr:        FAILED", false},
    {"  DC Pwr:        OK", false},
    {"  Low Bat:       ON", false},
    {"  reserved:      0x66 or 102.", R},
    {"  enclosure ID:  0x08 or 8.", false},
    {"  reserved:      0x77 or 119.", R},
    {"pagecode: 0x06 or 6.  Enclosure -------------", false},
    {"  page length:   0x0050 or 80.", false},
    {"  num elems:     0x02 or 2.", false},
    {"  element 0. -------", false},
    {"  status:        0x10 or 16. or Absent", false},
    {"  PriPath:       OK", false},
    {"  SecPath:       OK", false},
    {"  Management:    SES", false},
    {"  slots:         0x0c or 12.", false},
    {"  enclosure ID:  0x00 or 0.", false},
    {"  Ctrlr Type:    0x02 or 2.", false},
    {"  Inquiry: ", false},
    {"    WWN/INQ: (hex)", false},
    {"    50 06 0b 00 00 c2 62 00 ", false},
    {"    Vendor:  (hex)", false},
    {"    41 42 00 00 00 00 00 00  <AB\?\?\?\?\?\?>", false}, // six "?"
    {"    Product:  (hex)", false},
    {"    53 41 46 2d 54 45 20 45 4e 43 4c 20 20 7f 7e 1f  <SAF-TE ENCL  ?~?>", false},
    {"    Version:  (hex)", false},
    {"    31 2e 30 32 ", false},
    {"  element 1. -------", false},
    {"  status:        0x0d or 13. or Ok", false},
    {"  PriPath:       FAILED", false},
    {"  SecPath:       FAILED", false},
    {"  Management:    SAF-TE", false},
    {"  slots:         0x10 or 16.", false},
    {"  enclosure ID:  0x01 or 1.", false},
    {"  Ctrlr Type:    0xff or 255.", false},
    {"  Inquiry: ", false},
    {"    WWN/INQ: (hex)", false},
    {"    00 00 00 00 00 00 00 00 ", false},
    {"    Vendor:  (hex)", false},
    {"    54 45 52 56 49 58 20 20  <TERVIX  >", false},
    {"    Product:  (hex)", false},
    {"    44 49 53 4b 20 53 48 45 4c 46 20 31 32 20 20 20  <DISK SHELF 12   >", false},
    {"    Version:  (hex)", false},
    {"    00 01 0a ff ", false},
    {"", false},
};

// Both expected texts come from one table, so the plain dump is held to be the raw one minus its
// reserved lines, with nothing else changed or moved.
std::string every_page_text(bool raw) {
    std::string s;
    for (const Line& l : every_page_lines) {
        if (!l.raw_only || raw) s += std::string(l.text) + "\n";
    }
    return s;
}

TEST_F(EnvStatus, EveryPageKind) {
    const Record r = every_page_record();
    EXPECT_EQ(capture([&](FILE* f) { print_env(f, r.view(), false); }), every_page_text(false));
}

TEST_F(EnvStatus, EveryPageKindRaw) {
    const Record r = every_page_record();
    EXPECT_EQ(capture([&](FILE* f) { print_env(f, r.view(), true); }), every_page_text(true));
}

TEST_F(EnvStatus, NoPages) {
    Record r(INPUT_BUFFER_SIZE);
    // The byte count claims 255 bytes and a Fan page lies at offset 8, yet the page count is 0:
    // the count alone decides that no page is printed.
    r.be16(1, 0x1234).u8(3, 0xa1).u8(4, 0xb2).be16(5, 0x00ff).u8(7, 0xc3);
    r.u8(8, 1).u8(11, 1); // a page that the count does not reach
    const std::vector<std::string> plain = {
        "ENV - Environmental Status", "  page count:    0x00 or 0.",
        "  alloc len:     0x1234 or 4660.", "  num bytes:     0x00ff or 255.", ""};
    EXPECT_EQ(capture([&](FILE* f) { print_env(f, r.view(), false); }), join(plain));
    // The raw lines sit between the plain ones in field order, so the plain lines are reused by
    // index: 0 to 2 come before the first two reserved bytes, 3 between the second and the last.
    EXPECT_EQ(
        capture([&](FILE* f) { print_env(f, r.view(), true); }),
        join({plain[0], plain[1], plain[2], "  reserved:      0xa1 or 161.",
              "  reserved:      0xb2 or 178.", plain[3], "  reserved:      0xc3 or 195.", ""}));
}

TEST_F(EnvStatus, EntryReadsZeroPagesPastTheInput) {
    // The record is just the head, with a page count of 2. Through dump_env both page headers are
    // read from the zeros that follow it, and print as code 0 with no elements, which is not an
    // error. Given a view of 8 bytes instead, the walk would have no room for a header.
    Record r(8);
    r.u8(0, 2);
    const ChildResult res = run_in_child([&] { dump_env(loaded(r), DumpSettings{}); });
    std::vector<std::string> expected = head_lines(2);
    for (int p = 0; p < 2; ++p) {
        append(expected, {"pagecode: 0x00 or 0.  Unknown -------------",
                          "  page length:   0x0000 or 0.", "  num elems:     0x00 or 0."});
    }
    expected.push_back("");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, join(expected));
}

// A Fan page, a code-0 page with no elements (printed, the walk goes on), then a page of
// the illegal code with elements: the walk stops at its first element.
Record illegal_page_record(unsigned code) {
    // The Fan page takes 8 to 15, the empty page is a bare header at 16, and the illegal page has
    // its header at 20 and two elements at 24 and 28. The page at 32 is therefore where a walk
    // that wrongly skipped the illegal elements would go on.
    Record r(40);
    r.u8(0, 4);
    r.u8(8, 1).be16(9, 0x0004).u8(11, 1).u8(12, 0x01).u8(14, 0x02);
    r.u8(16, 0).be16(17, 0x0000).u8(19, 0);
    r.u8(20, code).be16(21, 0x0004).u8(23, 2).u8(24, 0x01);
    r.u8(32, 1).u8(35, 1); // a Fan page never reached
    return r;
}

// The element's heading is printed before its page code is refused, so "element 0" comes right
// before the message. There is no closing blank line, because the process ends at that point.
std::string illegal_page_text(unsigned code) {
    char page[64];
    std::snprintf(page, sizeof page, "pagecode: 0x%02x or %d.  Unknown -------------", code,
                  int(code));
    std::vector<std::string> lines = head_lines(4);
    append(lines, {"pagecode: 0x01 or 1.  Fan -------------", "  page length:   0x0004 or 4.",
                   "  num elems:     0x01 or 1.", "  element 0. -------",
                   "  status:        0x01 or 1. or Ok", "  speed:         0x00 or 0. or Stopped.",
                   "  enclosure ID:  0x02 or 2.", "pagecode: 0x00 or 0.  Unknown -------------",
                   "  page length:   0x0000 or 0.", "  num elems:     0x00 or 0.", page,
                   "  page length:   0x0004 or 4.", "  num elems:     0x02 or 2.",
                   "  element 0. -------", "ILLEGAL PAGE CODE, exiting!!"});
    return join(lines);
}

TEST_F(EnvStatus, IllegalPageCodeEndsWithStatus1) {
    // Code 0 is illegal here because this page has elements, unlike the empty one before it; 7 is
    // the first code after Enclosure, and 0xff the largest a byte can hold.
    for (unsigned code : {0u, 7u, 0xffu}) {
        SCOPED_TRACE(code);
        const Record r = illegal_page_record(code);
        const ChildResult res = run_in_child([&] {
            dump_env(loaded(r), DumpSettings{});
            // Shows up in the output if dump_env comes back. The expected text lacks it, so the
            // comparison also proves that the process ended inside the call.
            std::printf("returned\n");
        });
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, illegal_page_text(code));
    }
}

// Natively only: its file is named before the child runs, and on Windows the child is a second
// run of the test, with a directory of its own.
#ifndef _WIN32
TEST_F(EnvStatus, IllegalPageCodeIsPrintedToThePrintersStream) {
    TempDir dir;
    const std::string path = dir.file("env.txt");
    const Record r = illegal_page_record(7);
    const ChildResult res = run_in_child([&] {
        FILE* f = std::fopen(path.c_str(), "w");
        // Status 2 keeps a failure to open the file apart from the status 1 under test.
        if (f == nullptr) std::exit(2);
        // Nothing closes the file after this call, since it is expected not to return; the text
        // has to reach the file as the child exits.
        print_env(f, r.view(), false);
    });
    EXPECT_EQ(res.status, 1);
    // The error message must follow the dump into its stream, so nothing may reach standard
    // output.
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(dir.read("env.txt"), illegal_page_text(7));
}
#endif

// Walks cut short by the end of the view they are given.
TEST_F(EnvStatus, WalkStopsAtTheEndOfTheView) {
    // A record whose size is the limit under test, with the lines that must still be printed.
    struct Case {
        const char* name;
        Record record;
        std::vector<std::string> lines;
    };
    // 8 bytes of head, 4 of page header and 3 * 4 of elements make 24. The header claims five
    // elements and 20 bytes, and the end of the view overrules both.
    Case fan{"fan elements: three of five fit", Record(24), head_lines(1)};
    fan.record.u8(0, 1).u8(8, 1).be16(9, 0x0014).u8(11, 5);
    fan.record.u8(12, 1).u8(16, 2).u8(20, 3);
    append(fan.lines, {"pagecode: 0x01 or 1.  Fan -------------", "  page length:   0x0014 or 20.",
                       "  num elems:     0x05 or 5."});
    // Indexed by the status value itself, which runs from 1 to 3 here, so the first slot is just
    // padding.
    const char* status[] = {"", "Ok", "Failed", "Unknown"};
    for (int j = 0; j < 3; ++j) {
        char head[64], st[64];
        std::snprintf(head, sizeof head, "  element %d. -------", j);
        std::snprintf(st, sizeof st, "  status:        0x%02x or %d. or %s", j + 1, j + 1,
                      status[j + 1]);
        append(fan.lines, {head, st, "  speed:         0x00 or 0. or Stopped.",
                           "  enclosure ID:  0x00 or 0."});
    }
    fan.lines.push_back("");

    // 39 bytes after the first element: room for a 4-byte element, not a 40-byte one
    Case encl{"enclosure elements: one of two fits", Record(8 + 4 + 40 + 39), head_lines(1)};
    // The second element would end at 12 + 80 = 92, one byte past the 91 of this record. The page
    // length is left at 0 while an element is still expected, so the walk goes by the element
    // count and not by the length.
    encl.record.u8(0, 1).u8(8, 6).u8(11, 2);
    append(encl.lines, {"pagecode: 0x06 or 6.  Enclosure -------------",
                        "  page length:   0x0000 or 0.", "  num elems:     0x02 or 2."});
    append(encl.lines, zero_enclosure_element(0));
    encl.lines.push_back("");

    // 8 + 4 = 12 bytes hold the head and one header; the second header would start right at the
    // end.
    Case header{"page header: one of three fits", Record(12), head_lines(3)};
    header.record.u8(0, 3);
    append(header.lines, {"pagecode: 0x00 or 0.  Unknown -------------",
                          "  page length:   0x0000 or 0.", "  num elems:     0x00 or 0.", ""});

    for (const Case* c : {&fan, &encl, &header}) {
        SCOPED_TRACE(c->name);
        // Each list ends with "", so a walk that is cut short must still close with the blank line
        // and return, unlike one that meets an illegal page.
        EXPECT_EQ(capture([&](FILE* f) { print_env(f, c->record.view(), false); }), join(c->lines));
    }
}

TEST_F(EnvStatus, CountsPastTheInputBufferStopCleanly) {
    // 255 Enclosure elements from offset 12 need 10200 bytes; 141 fit in the buffer.
    Record r(12);
    // Both counts are at their byte maximum. After the elements run out of room the other 254
    // pages must be dropped as well: the expected text goes from the last element straight to the
    // blank line.
    r.u8(0, 255).u8(8, 6).u8(11, 255);
    const ChildResult res = run_in_child([&] {
        dump_env(loaded(r), DumpSettings{});
        std::printf("returned\n");
    });
    std::vector<std::string> expected = head_lines(255);
    append(expected, {"pagecode: 0x06 or 6.  Enclosure -------------",
                      "  page length:   0x0000 or 0.", "  num elems:     0xff or 255."});
    // Integer division drops an element that fits only in part, as the walk must.
    const int fitting = (INPUT_BUFFER_SIZE - 12) / 40;
    for (int j = 0; j < fitting; ++j) append(expected, zero_enclosure_element(j));
    append(expected, {"", "returned"});
    // Pins the buffer size indirectly: 141 holds for sizes from 5652 to 5691, so a larger change
    // to INPUT_BUFFER_SIZE fails here and not just in the long text comparison.
    EXPECT_EQ(fitting, 141);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, join(expected));
}

TEST(EnvNames, Tables) {
    const char* pages[] = {"Unknown", "Fan", "Power",     "Temp",
                           "Alarm",   "UPS", "Enclosure", "Unknown"};
    // Covers the six known codes and the unknown ones on either side, 0 and 7.
    for (unsigned code = 0; code < 8; ++code) EXPECT_STREQ(env_page_name(code), pages[code]);
    EXPECT_STREQ(env_page_name(0xff), "Unknown");
    const char* statuses[] = {"Absent", "Ok", "Failed", "Unknown"};
    // Four values are the full range of the two status bits.
    for (unsigned s = 0; s < 4; ++s) EXPECT_STREQ(env_status_name(s), statuses[s]);
    const char* speeds[] = {"Stopped", "Low", "High", "Unknown"};
    for (unsigned s = 0; s < 4; ++s) EXPECT_STREQ(env_speed_name(s), speeds[s]);
    // The speed takes up a whole byte, so a value far above the known ones must also give a name.
    EXPECT_STREQ(env_speed_name(0xff), "Unknown");
}

} // namespace

// --json: the record the lab does not produce, every page kind, plain and raw, agrees with its
// text field by field (json_text.h); an illegal page ends with status 1 and the document of
// what came before it, with the message as its "error".
namespace {

// Runs the same print_env as the text tests, with a document in place of a stream. The document is
// filled, written, then freed, and the returned string is a copy that outlives it.
std::string json_of(const Record& r, bool raw) {
    DumpJson* doc = json_document_new();
    print_env(DumpOut(doc), r.view(), raw);
    const std::string text = capture([&](FILE* f) { json_document_write(doc, f); });
    json_document_free(doc);
    return text;
}

} // namespace

TEST_F(EnvStatus, JsonAgreesWithTheText) {
    const Record r = every_page_record();
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        // Text and JSON must be made from the same record with the same `raw`, or the reserved
        // fields would appear on one side only.
        const std::string text = capture([&](FILE* f) { print_env(f, r.view(), raw); });
        OrderedJson doc;
        // An assertion, because the checks below would be meaningless on a document that did not
        // parse.
        ASSERT_NO_THROW(doc = OrderedJson::parse(json_of(r, raw)));
        ASSERT_EQ(doc.at("records").size(), 1u);
        EXPECT_EQ(doc.at("records").at(0).at("pages").size(), 6u);
        JsonTextWalk walk{text, 0, {}};
        walk.records(doc);
        // Reports each mismatch as a failure of its own; the check after it then adds the full
        // text once for context.
        for (const std::string& f : walk.failures) ADD_FAILURE() << f;
        EXPECT_TRUE(walk.failures.empty()) << text;
    }
}

// The enclosure page's elements, each an object of its own with its byte lists and strings.
TEST_F(EnvStatus, JsonEnclosureElementsHoldTheirBytesAndStrings) {
    const Record r = every_page_record();
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        OrderedJson doc;
        ASSERT_NO_THROW(doc = OrderedJson::parse(json_of(r, raw)));
        // Pages keep the order of the record, so the sixth, index 5, is the Enclosure page.
        const OrderedJson& page = doc.at("records").at(0).at("pages").at(5);
        EXPECT_EQ(page.at("pagecode"), 6);
        const OrderedJson& elements = page.at("elements");
        ASSERT_EQ(elements.size(), 2u) << elements.dump();
        // `wwn0` and `version0` are the first bytes of their lists. JSON holds these as numbers,
        // so '1' stands for 49, the first byte of "1.02".
        const struct {
            const char* vendor;
            const char* product;
            unsigned wwn0, version0;
        } want[] = {{"AB??????", "SAF-TE ENCL  ?~?", 0x50, '1'}, // zeros and controls as '?'
                    {"TERVIX  ", "DISK SHELF 12   ", 0, 0}};
        for (size_t i = 0; i < 2; ++i) {
            const OrderedJson& e = elements.at(i);
            // The shape is asserted first, so that a wrong one stops the test with the element
            // printed before the values are looked up.
            ASSERT_TRUE(e.is_object()) << e.dump();
            ASSERT_EQ(e.at("wwn").size(), 8u) << e.dump();
            ASSERT_EQ(e.at("version").size(), 4u) << e.dump();
            EXPECT_EQ(e.at("wwn").at(0), want[i].wwn0) << e.dump();
            EXPECT_EQ(e.at("version").at(0), want[i].version0) << e.dump();
            EXPECT_EQ(e.at("vendor"), want[i].vendor);
            EXPECT_EQ(e.at("product"), want[i].product);
        }
    }
}

TEST_F(EnvStatus, JsonOfAnIllegalPageIsAWholeDocumentWithItsError) {
    const Record r = illegal_page_record(7);
    const ChildResult res = run_in_child([&] {
        // Both globals are set inside the child, before the dump starts, so the settings do not
        // carry over to other tests. The exit handler is what gets the document written when the
        // illegal page ends the process early.
        json_output = json_document_new();
        exit_handler = exit_after_json;
        dump_env(loaded(r), DumpSettings{});
    });
    EXPECT_EQ(res.status, 1);
    OrderedJson doc;
    // The entire output is parsed, so any plain text mixed in with the document would fail here.
    ASSERT_NO_THROW(doc = OrderedJson::parse(res.out)) << res.out;
    EXPECT_EQ(doc.at("error"), "ILLEGAL PAGE CODE, exiting!!");
    EXPECT_EQ(doc.at("records").at(0).at("record"), "ENV");
    // A fan page, a page of code 0 without elements, then the illegal one.
    const OrderedJson& pages = doc.at("records").at(0).at("pages");
    // The illegal page is kept even though its elements were refused, and the fourth page, beyond
    // it, is absent.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages.at(0).at("pagecode"), 1);
    EXPECT_EQ(pages.at(2).at("pagecode"), 7);
}
