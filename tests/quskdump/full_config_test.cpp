// The configuration forms: the header and label dumps, the section dumps cut out of each
// form at its own offsets, and a size refusal after the sections that printed. Each entry's
// refusals of the sizes it does not decode are in wrong_size_test.cpp.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int NONE = -1;

// Where each section of a form starts, and the grid it carries.
struct Form {
    int size;
    int sys_drives, pde, channels, targets, config2, config_label;
};
constexpr Form FULL_6x16 = {4660, 8, 3372, 6, 16, 4524, 4588};
constexpr Form FULL_5x16 = {4468, 8, 3372, 5, 16, 4332, 4396};
constexpr Form FULL_5x7 = {3928, 8, 3372, 5, 7, 3792, 3856};
constexpr Form OCFIG = {3784, 0, 3364, 5, 7, NONE, NONE};
constexpr Form SAVE_FORMAT = {3856, 0, 3364, 5, 7, 3788, NONE};
constexpr Form C2_ALONE = {64, NONE, NONE, 0, 0, 0, NONE};

// FullCfgHdr and CONFIG_LABEL fields.
constexpr size_t VERSION = 0;
constexpr size_t CONFIG_SIZE = 4;
constexpr size_t NAME = 0;
constexpr size_t CONFIG_ID = 64;
constexpr size_t SEQ_NUM = 68;

// A system drive table that uses every entry, member and span, so each of its bytes up to
// the last one shows somewhere in the raw dump.
Record system_drives() {
    Record r(SYS_DRIVES_SIZE);
    r.u8(0, 8).u8(1, 0x11).u8(2, 0x22).u8(3, 0xc0); // n_sysdrvs, fill0, fill1, flags
    for (unsigned i = 0; i < 8; ++i) {
        const size_t e = 4 + 420 * size_t(i);
        r.u8(e, 0x03).u8(e + 1, i).u8(e + 2, 8).u8(e + 3, 0x09); // state, level, n_vdrvs, affinity
        for (unsigned j = 0; j < 8; ++j) {
            const size_t m = e + 4 + 52 * size_t(j);
            r.u8(m, 4); // ns
            for (unsigned s = 0; s < 4; ++s) {
                const size_t x = m + 4 + 12 * size_t(s);
                r.u8(x, s).u8(x + 1, j).le32(x + 4, i << 16 | j << 8 | s);
                r.le32(x + 8, 2048 * (i + j + s + 1));
            }
        }
    }
    return r;
}

// A grid whose every device is present and online, its size its entry number plus one.
Record device_grid(const Form& f) {
    Record r(size_t(f.channels * f.targets) * PDE_ENTRY_SIZE);
    for (int k = 0; k < f.channels * f.targets; ++k)
        r.u8(12 * size_t(k), 1)
            .u8(12 * size_t(k) + 3, 0x03)
            .le32(12 * size_t(k) + 8, uint32_t(k + 1));
    return r;
}

Record config2() {
    Record r(CONFIG2_SIZE);
    for (size_t i = 0; i < CONFIG2_SIZE; ++i) r.u8(i, unsigned(i * 37 + 5));
    return r;
}

Record label(std::string_view name) {
    Record r(CONFIG_LABEL_SIZE);
    r.text(NAME, name).le32(CONFIG_ID, 0x89abcdef).le16(SEQ_NUM, 0xffff).le16(70, 0xeeee);
    return r;
}

void put(Record& r, int off, const Record& section) {
    for (size_t i = 0; i < section.size(); ++i) r.u8(size_t(off) + i, section.bytes[i]);
}

// A form holding the sections above at its offsets; what lies between them is 0xff.
Record config(const Form& f, std::string_view name = "abc") {
    Record r(size_t(f.size));
    r.fill(0, r.size(), 0xff);
    if (f.sys_drives == 8) r.le32(VERSION, 0x0102a0b0).le32(CONFIG_SIZE, 0x00001234);
    if (f.sys_drives != NONE) put(r, f.sys_drives, system_drives());
    if (f.pde != NONE) put(r, f.pde, device_grid(f));
    if (f.config2 != NONE) put(r, f.config2, config2());
    if (f.config_label != NONE) put(r, f.config_label, label(name));
    return r;
}

using Entries = std::function<void(const DumpInput& input, const DumpSettings& settings)>;

// The entries on `r` as the input, loaded the way the driver loads it, in a child.
ChildResult run(const Record& r, bool raw, const Entries& entries) {
    const DumpInput input = input_of(r.view());
    const DumpSettings settings{.raw = raw};
    return run_in_child([&] { entries(input, settings); });
}

// What the section printers make of the sections alone.
std::string sd_of(bool raw = false) {
    return capture([&](FILE* f) { print_sd(f, system_drives().view(), raw); });
}
std::string pd_of(const Form& form, bool raw = false) {
    return capture(
        [&](FILE* f) { print_pd(f, device_grid(form).view(), form.channels, form.targets, raw); });
}
std::string c2_of(bool raw = false) {
    return capture([&](FILE* f) { print_c2(f, config2().view(), raw); });
}

const std::string HD_TEXT = "HD - Full Configuration Header\n"
                            " version=0102a0b0 config_size=00001234 \n";

std::string lb_text(const std::string& shown_name) {
    return "LB - Full Configuration Label\n"
           " name     =<" +
           shown_name +
           ">\n"
           " config_id=89abcdef\n"
           " seq_num  =0000ffff\n";
}

std::string size_error(int size) {
    return "error: binary input is wrong size (" + std::to_string(size) + ".)\n";
}

class FullConfig : public ::testing::Test {};

TEST_F(FullConfig, FullFormsPrintAllFiveSectionsInOrder) {
    for (const Form& f : {FULL_6x16, FULL_5x16, FULL_5x7}) {
        for (bool raw : {false, true}) {
            const ChildResult r = run(config(f), raw, [](auto& in, auto& s) {
                dump_hd(in, s);
                dump_sd_pd(in, s, true, false);
                dump_sd_pd(in, s, false, true);
                dump_c2(in, s);
                dump_lb(in, s);
            });
            EXPECT_EQ(r.status, 0);
            // The printers' reference output, with the same -r.
            EXPECT_EQ(r.out, HD_TEXT + sd_of(raw) + pd_of(f, raw) + c2_of(raw) +
                                 lb_text(std::string(61, ' ') + "abc"))
                << f.size << (raw ? " raw" : "");
        }
    }
}

TEST_F(FullConfig, SectionTitlesAndLastGridPosition) {
    struct Case {
        Form form;
        const char* last; // the grid's last position and its size
    };
    const Case cases[] = {
        {FULL_6x16, "5:f 01/Prs 00 00 03/ONLINE  00/NONE            00 00 00 00000060,96.,0M"},
        {FULL_5x16, "4:f 01/Prs 00 00 03/ONLINE  00/NONE            00 00 00 00000050,80.,0M"},
        {FULL_5x7, "4:6 01/Prs 00 00 03/ONLINE  00/NONE            00 00 00 00000023,35.,0M"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run(config(c.form), false, [](auto& in, auto& s) {
            dump_hd(in, s);
            dump_sd_pd(in, s, true, true);
            dump_c2(in, s);
            dump_lb(in, s);
        });
        const auto lines = split_lines(r.out);
        const size_t grid = size_t(c.form.channels * c.form.targets);
        const size_t sd_lines = 2 + 8 * 5; // header, then 8 drives of a summary and 4 spans
        const size_t pd_title = 2 + sd_lines;
        ASSERT_GT(lines.size(), pd_title + grid + 1);
        EXPECT_EQ(lines[0], "HD - Full Configuration Header");
        EXPECT_EQ(lines[2], "SD - System Drives");
        EXPECT_EQ(lines[3], "n_sysdrvs=08 flags=Complex,Simple(c0)");
        EXPECT_EQ(lines[pd_title].substr(0, 19), "PD - Phys Drives - ");
        EXPECT_EQ(lines[pd_title + grid], c.last);
        EXPECT_EQ(lines[pd_title + grid + 1], "C2 - Controller Parameters");
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[lines.size() - 4], "LB - Full Configuration Label");
    }
}

TEST_F(FullConfig, SectionDumpsOfEveryForm) {
    // Which sections each entry finds, with the sections placed at the form's offsets.
    for (const Form& f : {FULL_6x16, FULL_5x16, FULL_5x7, OCFIG, SAVE_FORMAT}) {
        for (bool raw : {false, true}) {
            const auto sd_pd = [&](bool sd, bool pd) {
                return run(config(f), raw, [&](auto& in, auto& s) { dump_sd_pd(in, s, sd, pd); })
                    .out;
            };
            EXPECT_EQ(sd_pd(true, false), sd_of(raw)) << f.size;
            EXPECT_EQ(sd_pd(false, true), pd_of(f, raw)) << f.size;
            EXPECT_EQ(sd_pd(true, true), sd_of(raw) + pd_of(f, raw)) << f.size;
        }
    }
    for (const Form& f : {FULL_6x16, FULL_5x16, FULL_5x7, SAVE_FORMAT, C2_ALONE}) {
        for (bool raw : {false, true}) {
            const ChildResult r = run(config(f), raw, dump_c2);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c2_of(raw)) << f.size;
            EXPECT_TRUE(r.out.starts_with("C2 - Controller Parameters\n"));
        }
    }
    // The reference C2 output depends on the bytes, so a wrong offset would show.
    EXPECT_NE(c2_of(true),
              capture([](FILE* f) { print_c2(f, Record(CONFIG2_SIZE).view(), true); }));
}

TEST_F(FullConfig, SaveFormatWithCfPrintsDrivesGridAndParameters) {
    const ChildResult r = run(config(SAVE_FORMAT), false, dump_cf);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sd_of() + pd_of(SAVE_FORMAT) + c2_of());
    const auto lines = split_lines(r.out);
    const size_t pd_title = 2 + 8 * 5;
    ASSERT_GT(lines.size(), pd_title + 36);
    EXPECT_EQ(lines[pd_title + 35].substr(0, 4), "4:6 "); // 5x7 grid
    EXPECT_EQ(lines[pd_title + 36], "C2 - Controller Parameters");
}

TEST_F(FullConfig, HeaderIsTheFirstEightBytesOfAnyInput) {
    EXPECT_EQ(run(config(FULL_5x16), false, dump_hd).out, HD_TEXT);

    // Without a header, the system drive table's first bytes are shown as one.
    Record ocfig = config(OCFIG);
    ocfig.u8(0, 0x02).u8(1, 0x00).u8(2, 0x00).u8(3, 0xc0);
    ocfig.u8(4, 0x03).u8(5, 0x05).u8(6, 0x04).u8(7, 0x09);
    const ChildResult r = run(ocfig, false, dump_hd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HD - Full Configuration Header\n"
                     " version=c0000002 config_size=09040503 \n");

    Record eight(8);
    eight.le32(VERSION, 0xffffffff).le32(CONFIG_SIZE, 0x80000001);
    EXPECT_EQ(run(eight, false, dump_hd).out, "HD - Full Configuration Header\n"
                                              " version=ffffffff config_size=80000001 \n");
}

TEST_F(FullConfig, LabelNameSeqNumAndOffsets) {
    struct Case {
        Form form;
        std::string name;
        std::string shown;
    };
    const std::string full(64, 'N');
    const Case cases[] = {
        {FULL_6x16, "abc", std::string(61, ' ') + "abc"},
        {FULL_5x16, "abc", std::string(61, ' ') + "abc"},
        {FULL_5x7, "abc", std::string(61, ' ') + "abc"},
        {FULL_6x16, full, full}, // no zero byte: all 64, config_id not taken for text
        {FULL_5x7, std::string("ab\0cd", 5), std::string(62, ' ') + "ab"},
        {FULL_5x16, "", std::string(64, ' ')},
        // A byte outside 20h-7Eh (an escape sequence, a byte of another character set) is
        // shown as '?', never sent to the terminal as it is.
        {FULL_6x16, "a\x1b[2Jb\x7f\xe9", std::string(56, ' ') + "a?[2Jb??"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run(config(c.form, c.name), false, dump_lb);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, lb_text(c.shown)) << c.form.size << " " << c.name;
    }
}

TEST_F(FullConfig, RefusalEndsTheRunAfterWhatWasPrinted) {
    // -cf on the form without parameters: drives and grid, then the refusal.
    ChildResult r = run(config(OCFIG), false, [](auto& in, auto& s) {
        dump_cf(in, s);
        std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sd_of() + pd_of(OCFIG) + size_error(3784));

    r = run(config(SAVE_FORMAT), false, [](auto& in, auto& s) {
        dump_hd(in, s);
        dump_lb(in, s);
        std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HD - Full Configuration Header\n"
                     " version=c0221108 config_size=09080003 \n" +
                         size_error(3856));
}

TEST_F(FullConfig, SystemDriveCountIsClampedToTheTable) {
    // A ninth drive would start where the device grid does.
    Record input = config(FULL_6x16);
    input.u8(8, 9);
    const ChildResult r =
        run(input, false, [](auto& in, auto& s) { dump_sd_pd(in, s, true, false); });
    const auto lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "n_sysdrvs=09 flags=Complex,Simple(c0)");
    size_t luns = 0;
    for (const std::string& l : lines) luns += l.starts_with("LUN ");
    EXPECT_EQ(luns, 8u);
    EXPECT_EQ(r.out.find("LUN 8"), std::string::npos);
}

} // namespace
