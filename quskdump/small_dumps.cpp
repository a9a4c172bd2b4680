// The four small dumps: SCSI inquiry data, the LCD text, the complex LUN map and the
// MS status.
#include "quskdump.h"

namespace {

// INQ: the first 36 bytes of standard inquiry data.
constexpr int INQ_DATA = 0;      // 8 bytes, hex
constexpr int INQ_VENDOR = 8;    // 8 bytes, text
constexpr int INQ_PRODUCT = 16;  // 16 bytes, text
constexpr int INQ_REVISION = 32; // 4 bytes, text
constexpr int INQ_SHOWN_END = 36;

// LCD: four lines, each in a 22-byte slot whose first 20 bytes are its characters.
constexpr int LCD_LINES = 4;
constexpr int LCD_SLOT = 22;
constexpr int LCD_LINE_CHARS = 20;
constexpr char LCD_BLANK = '`';

// LM: 8 rows of 4 bytes (c0p0, c0p1, c1p0, c1p1).
constexpr int LM_ROWS = 8;
constexpr int LM_COLUMNS = 4;

// MSS fields.
constexpr int MSS_FORMAT = 0;           // u8
constexpr int MSS_LUN = 1;              // u8
constexpr int MSS_SYS_DRIVE = 2;        // u8
constexpr int MSS_LENGTH = 3;           // u8
constexpr int MSS_STATE = 4;            // u32
constexpr int MSS_STATE_INFO = 8;       // u32
constexpr int MSS_PARTNER_STATUS = 12;  // u32
constexpr int MSS_CONTROLLER_INFO = 16; // u32

bool printable(unsigned c) {
    return c >= 0x20 && c <= 0x7e;
}

} // namespace

void dump_inq(const DumpInput& input, const DumpSettings& /*settings*/) {
    print_inq(standard_out(), sub_view(input_view(input), 0, INPUT_BUFFER_SIZE));
}

void dump_lcd(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != LCD_SIZE) wrong_size_expected(input.size, LCD_SIZE);
    print_lcd(standard_out(), sub_view(input_view(input), 0, LCD_SIZE));
}

void dump_lm(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != LM_SIZE) wrong_size_expected(input.size, LM_SIZE);
    print_lm(standard_out(), sub_view(input_view(input), 0, LM_SIZE));
}

void dump_mss(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != MSS_SIZE) wrong_size_expected(input.size, MSS_SIZE);
    print_mss(standard_out(), sub_view(input_view(input), 0, MSS_SIZE));
}

// The bytes from `first` up to (not including) `end`, each as itself or as "." when it is
// not a printable character.
void print_inq_text(DumpOut out, ByteView inq, int first, int end) {
    for (int i = first; i < end; ++i) {
        const unsigned c = get_u8(inq, size_t(i));
        out_text(out, "%c", printable(c) ? int(c) : '.');
    }
}

namespace {

// One text field of the inquiry data: its label, then its bytes as print_inq_text shows them.
void print_inq_field(DumpOut out, const char* key, const char* label, ByteView inq, int first,
                     int end) {
    char text[INQ_SHOWN_END + 1] = {};
    for (int i = first; i < end; ++i) {
        const unsigned c = get_u8(inq, size_t(i));
        text[i - first] = printable(c) ? char(c) : '.';
    }
    out_str(out, key, text, "%s<%s>\n", label, text);
}

} // namespace

void print_inq(DumpOut out, ByteView inq) {
    out_record(out, "INQ", "INQ - Inquiry\n");
    out_text(out, " data:     ");
    out_list(out, "data");
    for (int i = INQ_DATA; i < INQ_VENDOR; ++i) {
        const unsigned v = get_u8(inq, size_t(i));
        out_num(out, "data", v, "%02x ", v);
    }
    out_end(out);
    out_text(out, "\n");
    print_inq_field(out, "vendor", " vendor:   ", inq, INQ_VENDOR, INQ_PRODUCT);
    print_inq_field(out, "product", " product:  ", inq, INQ_PRODUCT, INQ_REVISION);
    print_inq_field(out, "revision", " revision: ", inq, INQ_REVISION, INQ_SHOWN_END);
}

void print_lcd(DumpOut out, ByteView lcd) {
    // Each line as a string of at most 20 characters, then every unprintable position
    // (the zeros past its end included) shown as a grave accent.
    char lines[LCD_LINES][LCD_LINE_CHARS + 1] = {};
    for (int l = 0; l < LCD_LINES; ++l) {
        for (int i = 0; i < LCD_LINE_CHARS; ++i) {
            const unsigned c = get_u8(lcd, size_t(l * LCD_SLOT + i));
            if (c == 0) break;
            lines[l][i] = char(c);
        }
        for (int i = 0; i < LCD_LINE_CHARS; ++i) {
            if (!printable(uint8_t(lines[l][i]))) lines[l][i] = LCD_BLANK;
        }
    }
    out_record(out, "LCD", "LCD - LCD Display\n");
    out_text(out, "+====================+\n");
    out_list(out, "lines");
    for (int l = 0; l < LCD_LINES; ++l) {
        char shown[LCD_LINE_CHARS + 1];
        std::snprintf(shown, sizeof shown, "%-20.20s", lines[l]);
        out_str(out, "lines", shown, "|%s|\n", shown);
    }
    out_end(out);
    out_text(out, "+====================+\n");
}

void print_lm(DumpOut out, ByteView lm) {
    out_record(out, "LM", "LM - Complex LUN Map\n");
    out_text(out, "     #    c0p0     c0p1     c1p0     c1p1\n");
    out_text(out, "     =  ======== ======== ======== ========\n");
    constexpr const char* columns[LM_COLUMNS] = {"c0p0", "c0p1", "c1p0", "c1p1"};
    out_list(out, "rows");
    for (int row = 0; row < LM_ROWS; ++row) {
        out_item(out);
        out_num(out, "row", row, "     %x  ", unsigned(row));
        for (int col = 0; col < LM_COLUMNS; ++col) {
            const unsigned bits = get_u8(lm, size_t(row * LM_COLUMNS + col));
            // bit 7 is column "0", bit 0 column "7"
            char shown[9] = {};
            for (int pos = 0; pos < 8; ++pos)
                shown[pos] = (bits >> (7 - pos) & 1u) ? char('0' + pos) : '.';
            out_str(out, columns[col], shown, "%s ", shown);
        }
        out_text(out, "\n");
        out_end(out);
    }
    out_end(out);
}

void print_mss(DumpOut out, ByteView mss) {
    const uint32_t info = get_le32(mss, MSS_CONTROLLER_INFO);
    out_record(out, "MSS", "MSS - MS_Status\n");
    out_num(out, "Format", get_u8(mss, MSS_FORMAT), "Format         =%02x\n",
            get_u8(mss, MSS_FORMAT));
    out_num(out, "LUN", get_u8(mss, MSS_LUN), "LUN            =%02x\n", get_u8(mss, MSS_LUN));
    out_num(out, "SysDrive", get_u8(mss, MSS_SYS_DRIVE), "SysDrive       =%02x\n",
            get_u8(mss, MSS_SYS_DRIVE));
    out_num(out, "Length", int(get_u8(mss, MSS_LENGTH)), "Length         =%d.\n",
            int(get_u8(mss, MSS_LENGTH)));
    out_num(out, "State", get_le32(mss, MSS_STATE), "State          =%08x\n",
            get_le32(mss, MSS_STATE));
    out_num(out, "StateInfo", get_le32(mss, MSS_STATE_INFO), "StateInfo      =%08x\n",
            get_le32(mss, MSS_STATE_INFO));
    out_num(out, "PartnerStatus", get_le32(mss, MSS_PARTNER_STATUS), "PartnerStatus  =%08x\n",
            get_le32(mss, MSS_PARTNER_STATUS));
    // ControllerInfo: Slot bits 0-3, nativeSlot 4-7, TID 8-11, nativeTID 12, portID 16-22
    out_num(out, "ControllerInfo", info, "ControllerInfo =%08x", info);
    out_num(out, "nativeSlot", unsigned(info >> 4 & 0xf), " nativeSlot=%01x",
            unsigned(info >> 4 & 0xf));
    out_num(out, "Slot", unsigned(info & 0xf), " Slot=%01x", unsigned(info & 0xf));
    out_str(out, "nativeTID", (info >> 12 & 1u) ? "TRUE" : "FALSE", " nativeTID=%s",
            (info >> 12 & 1u) ? "TRUE" : "FALSE");
    out_num(out, "TID", unsigned(info >> 8 & 0xf), " TID=%01x", unsigned(info >> 8 & 0xf));
    out_num(out, "portID", unsigned(info >> 16 & 0x7f), " portID=%02x",
            unsigned(info >> 16 & 0x7f));
    out_text(out, "\n");
}
