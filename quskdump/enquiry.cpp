// The two enquiry records: ENQ (100 bytes, enquire) and ENQ3 (128 bytes, enquiry 3),
// one labelled line per field.
#include "quskdump.h"

#include <string_view>

namespace {

// ENQ field offsets.
constexpr size_t ENQ_N_SYSDRVS = 0;
constexpr size_t ENQ_SD_FLAGS = 1;
constexpr size_t ENQ_EVENT_CHNG_CNTER = 2;
constexpr size_t ENQ_FILL0 = 3;
// Eight values of four bytes fill offsets 4 to 35, which is why the next field starts at 36.
constexpr size_t ENQ_SDRVSIZ = 4; // u32[8], 512-byte blocks
constexpr int ENQ_SDRVSIZ_COUNT = 8;
constexpr size_t ENQ_AGE_FLASH = 36;
constexpr size_t ENQ_WBK_ERROR_FLAG = 38;
constexpr size_t ENQ_FREE_CHG_COUNT = 39;
// Two bytes: the high one is printed as the major number, the low one as the minor.
constexpr size_t ENQ_FW_VER = 40;
// One byte holding two 4-bit values, which print_enq splits.
constexpr size_t ENQ_STBY_RBLD = 42;
constexpr size_t ENQ_MAX_IOP = 43;
constexpr size_t ENQ_N_OFFLINE = 44;
constexpr size_t ENQ_COD_STATE = 45;
constexpr size_t ENQ_MS_STATE = 46;
constexpr size_t ENQ_FILL1 = 47;
constexpr size_t ENQ_N_CRITICAL = 48;
constexpr size_t ENQ_FILL2 = 49; // u8[3]
constexpr int ENQ_FILL2_COUNT = 3;
constexpr size_t ENQ_N_DEAD_DEVS = 52;
constexpr size_t ENQ_RBLD_STATE = 53;
constexpr size_t ENQ_N_TRANS_DEVS = 54;
constexpr size_t ENQ_MISC_FLAGS = 55;
// 21 entries of two bytes cover offsets 56 to 97, so the last two bytes of the 100-byte record are
// not printed.
constexpr size_t ENQ_DEAD_DEV_LIST = 56; // u16[21], channel:target; 0xffff ends the list
constexpr int ENQ_DEAD_DEV_COUNT = 21;
constexpr unsigned DEAD_DEV_END = 0xffff;

// The dead device list: eight entries to a line, continuation lines under the first entry.
void print_dead_dev_list(DumpOut out, ByteView enq, bool raw) {
    // Without raw the list stops at the first end marker. With raw all 21 slots are walked, each
    // marker shows as "end", and devices stored after a marker are printed too. Markers add
    // nothing to the JSON list, so a record that starts with one gives an empty array when raw is
    // off.
    out_text(out, "dead_dev_list:  ");
    out_list(out, "dead_dev_list");
    for (int i = 0; i < ENQ_DEAD_DEV_COUNT; ++i) {
        // The high byte is the channel and the low byte the target: 0x0203 prints as 2:3.
        const unsigned dev = get_le16(enq, ENQ_DEAD_DEV_LIST + 2 * size_t(i));
        if (dev == DEAD_DEV_END) {
            if (!raw) {
                out_text(out, "end");
                break;
            }
            out_text(out, "end ");
            continue;
        }
        // Each device is an object of its own in the list. The out_end below must close it:
        // otherwise the next out_item would find an object instead of a list and do nothing, and
        // the next channel and target would overwrite these.
        out_item(out);
        out_num(out, "channel", dev >> 8, "%x:", dev >> 8);
        out_num(out, "target", dev & 0xff, "%x ", dev & 0xff);
        out_end(out);
        // Breaks the line after slots 7 and 15. The 16 blanks equal the width of the label, which
        // puts the next entry under the first.
        if (i > 6 && (i + 1) % 8 == 0) out_text(out, "\n                ");
    }
    // Closes the list both after a full walk and after the early break.
    out_end(out);
    out_text(out, "\n");
}

// ENQ3 layout: one row per field in offset order, with its line format (or, for an
// array, its label) and whether it is shown only raw. A row with a decimal column gets
// the value twice; u32 decimals are signed.
enum E3Type { E3_U8, E3_U16, E3_U32, E3_U8_ARRAY, E3_U16_ARRAY };

// Describes one ENQ3 field well enough for print_e3_row to read, print and name it without code of
// its own.
struct E3Row {
    // Counted in bytes from the start of the record.
    size_t offset;
    E3Type type;
    int count; // elements of an array; 1 otherwise
    // For a single value this is the whole printf format; for an array it is the label alone,
    // printed as plain text. The JSON name is cut from it by row_key, so rewording a label also
    // renames the field in the JSON.
    const char* text;
    // When raw is off, print_e3 skips such a row altogether, so it is missing from the JSON as
    // well as from the text.
    bool raw_only;
};

// The rows must leave no gap: id[4] starts at 8 and holds four bytes, so cfg_chns has to be at 12.
// A field that is not understood still needs a row, or e3_rows_sound fails.
constexpr E3Row e3_rows[] = {
    {0, E3_U32, 1, "brd_hid       =%08x\n", false},
    {4, E3_U8, 1, "fw_maj        =%02x %3d.\n", false},
    {5, E3_U8, 1, "fw_min        =%02x %3d.\n", false},
    {6, E3_U8, 1, "fw_turn       =%02x NU\n", true},
    {7, E3_U8, 1, "fw_type       =%02x %3d.\n", false},
    {8, E3_U8_ARRAY, 4, "id[4]         =", true},
    {12, E3_U8, 1, "cfg_chns      =%02x %3d.\n", false},
    {13, E3_U8, 1, "act_chns      =%02x %3d.\n", false},
    {14, E3_U8, 1, "max_tgts      =%02x %3d.\n", false},
    {15, E3_U8, 1, "max_tag       =%02x NU\n", true},
    {16, E3_U8, 1, "max_sdrv      =%02x %3d.\n", false},
    {17, E3_U8, 1, "max_vdrv      =%02x %3d.\n", false},
    {18, E3_U8, 1, "max_span      =%02x %3d.\n", false},
    {19, E3_U8, 1, "span_algo     =%02x NU\n", true},
    {20, E3_U8_ARRAY, 4, "cf[4]         =", true},
    {24, E3_U32, 1, "dram_size     =%08x %10d.\n", false},
    {28, E3_U32, 1, "cache_size    =%08x %10d.\n", false},
    {32, E3_U32, 1, "eep_size      =%08x %10d.\n", false},
    {36, E3_U32, 1, "nvr_size      =%08x %10d.\n", false},
    {40, E3_U16, 1, "cpu_type      =%04x NU\n", true},
    {42, E3_U16, 1, "clk_sp        =%04x %5d.\n", false},
    {44, E3_U16, 1, "mem_sp        =%04x %5d.\n", false},
    {46, E3_U16, 1, "hdw_sp        =%04x %5d.\n", false},
    {48, E3_U16_ARRAY, 4, "hd[4]         =", true},
    {56, E3_U8, 1, "ar5limit      =%02x NU\n", true},
    {57, E3_U8, 1, "r5algo        =%02x NU\n", true},
    {58, E3_U8_ARRAY, 2, "al[2]         =", true},
    {60, E3_U16, 1, "max_iop       =%04x %5d.\n", false},
    {62, E3_U16, 1, "max_sg        =%04x NU\n", true},
    {64, E3_U16, 1, "max_dp        =%04x %5d.\n", false},
    {66, E3_U16, 1, "max_iod       =%04x %5d.\n", false},
    {68, E3_U16, 1, "max_comb      =%04x %5d.\n", false},
    {70, E3_U8, 1, "latency       =%02x %3d.\n", false},
    {71, E3_U8, 1, "wtmo          =%02x %3d.\n", false},
    {72, E3_U8, 1, "scsi_tmo      =%02x %3d.\n", false},
    {73, E3_U8, 1, "sked_thresh   =%02x NU\n", true},
    {74, E3_U16, 1, "min_freelines =%04x %5d.\n", false},
    {76, E3_U8_ARRAY, 8, "pm0[8]        =", true},
    {84, E3_U8, 1, "rate_const    =%02x %3d.\n", false},
    {85, E3_U8, 1, "unit_size     =%02x %3d.\n", false},
    {86, E3_U8, 1, "on_unit       =%02x NU\n", true},
    {87, E3_U8, 1, "off_unit      =%02x NU\n", true},
    {88, E3_U8_ARRAY, 8, "pm1[8]        =", true},
    {96, E3_U16, 1, "phy_sec       =%04x %5d.\n", false},
    {98, E3_U16, 1, "log_sec       =%04x %5d.\n", false},
    {100, E3_U16, 1, "max_rw_secs   =%04x %5d.\n", false},
    {102, E3_U16, 1, "blk_factor    =%04x %5d.\n", false},
    {104, E3_U16, 1, "trk_size      =%04x %5d.\n", false},
    {106, E3_U8_ARRAY, 6, "ci[6]         =", true},
    {112, E3_U32, 1, "build_number  =%08x %d.\n", false},
    {116, E3_U8_ARRAY, 6, "mac_addr[6]   =", false},
    {122, E3_U8_ARRAY, 6, "ms[6]         =", true},
};

// The size of one element, not of the row; multiply by count to get the bytes the row covers.
constexpr size_t e3_element_size(E3Type t) {
    return t == E3_U32 ? 4 : (t == E3_U16 || t == E3_U16_ARRAY) ? 2 : 1;
}

// The formats are handed to fprintf from the table, so the compiler cannot check them:
// check here that the rows tile the record, that every label is 14 characters before
// "=", that each hex conversion matches its field's width, and that the raw-only rows
// are exactly those whose line ends in "NU".
constexpr bool e3_rows_sound() {
    // The offset at which the next row has to begin, which is the end of the rows checked so far.
    size_t next = 0;
    for (const E3Row& row : e3_rows) {
        // Catches a gap, an overlap and a row out of order alike.
        if (row.offset != next) return false;
        next += e3_element_size(row.type) * size_t(row.count);
        const std::string_view text = row.text;
        // The length is tested first, so that index 14 exists when it is read.
        if (text.size() < 15 || text[14] != '=') return false;
        if (row.type == E3_U8_ARRAY || row.type == E3_U16_ARRAY) {
            // An array's text stops at the "=", because print_e3_row adds the elements and the
            // line end itself.
            if (text.size() != 15) return false;
            continue;
        }
        // A single value with another count would shift the expected offset of the next row
        // without the extra bytes being printed.
        if (row.count != 1) return false;
        const std::string_view hex = row.type == E3_U8    ? "%02x"
                                     : row.type == E3_U16 ? "%04x"
                                                          : "%08x";
        // The conversion has to follow the "=" directly. Once these four characters match, the
        // text is at least 19 long, so the substr below starts within it.
        if (text.substr(15, 4) != hex) return false;
        const std::string_view rest = text.substr(19);
        const bool nu = rest == " NU\n";
        if (nu != row.raw_only) return false;
        // These endings allow at most one decimal conversion, to match the second value that
        // print_e3_row passes. Any other ending could make the printf call read an argument that
        // is not there.
        if (!nu && rest != "\n" && rest != " %3d.\n" && rest != " %5d.\n" && rest != " %10d.\n" &&
            rest != " %d.\n")
            return false;
    }
    // The last row starts at 122 and has six bytes, so the sum is 128. A sum beyond the record
    // would mean reads past its end.
    return next == size_t(E3_SIZE);
}
// Evaluated by the compiler, so a bad row stops the build and costs nothing at run time.
static_assert(e3_rows_sound());

// A row's name: its label up to the blanks or the "[".
FieldText row_key(const E3Row& row) {
    // Starts as all zeros, which supplies the terminator after the copied characters.
    FieldText t{};
    const std::string_view text = row.text;
    // "fw_maj        =%02x" gives fw_maj, and "mac_addr[6]   =" gives mac_addr. A label therefore
    // needs a blank or a "[" before its "=", or part of the format would end up in the name.
    const size_t end = text.find_first_of(" [");
    // At most the buffer size less one is copied, so the last byte stays zero. The limit also
    // covers a search that finds nothing, since its result is then the largest size_t.
    text.copy(t.text, end < sizeof t.text - 1 ? end : sizeof t.text - 1);
    return t;
}

// Reads the field by its type and hands it on in both forms, as text and as a JSON value. Arrays
// become a JSON list with one number per element.
void print_e3_row(DumpOut out, ByteView e3, const E3Row& row) {
    switch (row.type) {
    case E3_U8:
    case E3_U16: {
        const unsigned v = row.type == E3_U8 ? get_u8(e3, row.offset) : get_le16(e3, row.offset);
        // The value is passed twice, for the hex and the decimal column: 0x1f prints as 1f and 31.
        // A format with one conversion ignores the extra argument. The key's temporary lives until
        // the call returns, which is long enough for out_num.
        out_num(out, row_key(row).c_str(), v, row.text, v, int(v));
        break;
    }
    case E3_U32: {
        const uint32_t v = get_le32(e3, row.offset);
        // The JSON receives the unsigned value while the text's decimal is signed: 0xffffffff is
        // 4294967295 in the JSON and -1 in a decimal column.
        out_num(out, row_key(row).c_str(), v, row.text, v, int32_t(v));
        break;
    }
    case E3_U8_ARRAY:
    case E3_U16_ARRAY:
        out_text(out, "%s", row.text);
        out_list(out, row_key(row).c_str());
        for (int i = 0; i < row.count; ++i) {
            if (row.type == E3_U8_ARRAY) {
                // Inside a list, put appends the value and does not use the key.
                const unsigned v = get_u8(e3, row.offset + size_t(i));
                out_num(out, "", v, "%02x ", v);
            } else {
                const unsigned v = get_le16(e3, row.offset + 2 * size_t(i));
                out_num(out, "", v, "%04x ", v);
            }
        }
        out_end(out);
        // Supplies the ending that single values carry in their own format.
        out_text(out, "%s", row.raw_only ? "NU\n" : "\n");
        break;
    }
}

} // namespace

void dump_enq(const DumpInput& input, const DumpSettings& settings) {
    // The size must match exactly; a longer input is refused as well. An input picked by its size
    // passes without fail, so the test matters for an explicit -enq.
    if (input.size != ENQUIRE_SIZE) wrong_size_expected(input.size, ENQUIRE_SIZE);
    print_enq(standard_out(), sub_view(input_view(input), 0, ENQUIRE_SIZE), settings.raw);
}

void dump_e3(const DumpInput& input, const DumpSettings& settings) {
    // The same exact match as for ENQ. The rows of e3_rows add up to E3_SIZE, so reads through the
    // view below stay inside it.
    if (input.size != E3_SIZE) wrong_size_expected(input.size, E3_SIZE);
    print_e3(standard_out(), sub_view(input_view(input), 0, E3_SIZE), settings.raw);
}

// Prints the fields in offset order, filler bytes included. The raw flag affects nothing but the
// dead device list at the end.
void print_enq(DumpOut out, ByteView enq, bool raw) {
    // Must come before the fields: until a record is open, put discards what it is given.
    out_record(out, "ENQ", "ENQ - Enquire\n");
    out_num(out, "n_sysdrvs", get_u8(enq, ENQ_N_SYSDRVS), "n_sysdrvs       =%02x\n",
            get_u8(enq, ENQ_N_SYSDRVS));
    out_num(out, "sd_flags", get_u8(enq, ENQ_SD_FLAGS), "sd_flags        =%02x\n",
            get_u8(enq, ENQ_SD_FLAGS));
    out_num(out, "eventChngCnter", get_u8(enq, ENQ_EVENT_CHNG_CNTER), "eventChngCnter  =%02x\n",
            get_u8(enq, ENQ_EVENT_CHNG_CNTER));
    out_num(out, "fill0", get_u8(enq, ENQ_FILL0), "fill0           =%02x\n",
            get_u8(enq, ENQ_FILL0));

    // While this list is open, values are appended to it and the name given with each is ignored.
    out_list(out, "sdrvsiz");
    for (int i = 0; i < ENQ_SDRVSIZ_COUNT; ++i) {
        const uint32_t blocks = get_le32(enq, ENQ_SDRVSIZ + 4 * size_t(i));
        out_num(out, "sdrvsiz", blocks, "sdrvsiz[%d]      =%08x", i, blocks);
        // Blocks are 512 bytes, so 2048 of them make a megabyte and a shift by 11 divides by that,
        // rounding down: 0x00200000 gives 1024MB. An empty slot shows no size, and the megabytes
        // appear in the text alone.
        if (blocks != 0) out_text(out, " (%dMB)", int(blocks >> 11));
        out_text(out, "\n");
    }
    // Without this, age_flash and the fields after it would be appended to the size list instead
    // of becoming members of the record.
    out_end(out);

    out_num(out, "age_flash", get_le16(enq, ENQ_AGE_FLASH), "age_flash       =%04x \n",
            get_le16(enq, ENQ_AGE_FLASH));
    out_num(out, "wbk_error_flag", get_u8(enq, ENQ_WBK_ERROR_FLAG), "wbk_error_flag  =%02x\n",
            get_u8(enq, ENQ_WBK_ERROR_FLAG));
    out_num(out, "free_chg_count", get_u8(enq, ENQ_FREE_CHG_COUNT), "free_chg_count  =%02x\n",
            get_u8(enq, ENQ_FREE_CHG_COUNT));

    const unsigned fw_ver = get_le16(enq, ENQ_FW_VER);
    // 0x0249 prints as 0249 (2.73), since the low byte is shown in decimal with at least two
    // digits. The JSON keeps the undivided number.
    out_num(out, "fw_ver", fw_ver, "fw_ver          =%04x (%d.%02d)\n", fw_ver, int(fw_ver >> 8),
            int(fw_ver & 0xff));
    const unsigned stby = get_u8(enq, ENQ_STBY_RBLD);
    // Shows the two halves of the byte, then the whole: 0x21 prints as 2:1(21).
    out_num(out, "stby_rbld", stby, "stby_rbld       =%x:%x(%02x)\n", stby >> 4, stby & 0x0f, stby);

    const unsigned max_iop = get_u8(enq, ENQ_MAX_IOP);
    const unsigned n_offline = get_u8(enq, ENQ_N_OFFLINE);
    out_num(out, "max_iop", max_iop, "max_iop         =%02x %d.\n", max_iop, int(max_iop));
    out_num(out, "n_offline", n_offline, "n_offline       =%02x %d.\n", n_offline, int(n_offline));
    out_num(out, "COD_state", get_u8(enq, ENQ_COD_STATE), "COD_state       =%02x\n",
            get_u8(enq, ENQ_COD_STATE));
    out_num(out, "MS_state", get_u8(enq, ENQ_MS_STATE), "MS_state        =%02x\n",
            get_u8(enq, ENQ_MS_STATE));
    out_num(out, "fill1", get_u8(enq, ENQ_FILL1), "fill1           =%02x\n",
            get_u8(enq, ENQ_FILL1));
    const unsigned n_critical = get_u8(enq, ENQ_N_CRITICAL);
    out_num(out, "n_critical", n_critical, "n_critical      =%02x %d.\n", n_critical,
            int(n_critical));
    // Filler bytes follow the same list pattern as sdrvsiz, and the list is closed again before
    // the next field.
    out_list(out, "fill2");
    for (int i = 0; i < ENQ_FILL2_COUNT; ++i)
        out_num(out, "fill2", get_u8(enq, ENQ_FILL2 + size_t(i)), "fill2[%d]        =%02x\n", i,
                get_u8(enq, ENQ_FILL2 + size_t(i)));
    out_end(out);

    // This count is printed but does not limit the dead device list, which relies on its end
    // marker.
    const unsigned n_dead = get_u8(enq, ENQ_N_DEAD_DEVS);
    const unsigned n_trans = get_u8(enq, ENQ_N_TRANS_DEVS);
    out_num(out, "n_dead_devs", n_dead, "n_dead_devs     =%02x %d.\n", n_dead, int(n_dead));
    out_num(out, "rbld_state", get_u8(enq, ENQ_RBLD_STATE), "rbld_state      =%02x\n",
            get_u8(enq, ENQ_RBLD_STATE));
    out_num(out, "n_trans_devs", n_trans, "n_trans_devs    =%02x %d.\n", n_trans, int(n_trans));
    out_num(out, "misc_flags", get_u8(enq, ENQ_MISC_FLAGS), "misc_flags      =%02x\n",
            get_u8(enq, ENQ_MISC_FLAGS));

    print_dead_dev_list(out, enq, raw);
}

// Walks the table in offset order after opening the record, so a new field needs a row in e3_rows
// and no change here.
void print_e3(DumpOut out, ByteView e3, bool raw) {
    out_record(out, "ENQ3", "ENQ3 - Enquiry 3\n");
    for (const E3Row& row : e3_rows)
        if (!row.raw_only || raw) print_e3_row(out, e3, row);
}
