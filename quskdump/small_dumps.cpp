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
    print_inq(stdout, sub_view(input_view(input), 0, INPUT_BUFFER_SIZE));
}

void dump_lcd(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != LCD_SIZE) wrong_size_expected(input.size, LCD_SIZE);
    print_lcd(stdout, sub_view(input_view(input), 0, LCD_SIZE));
}

void dump_lm(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != LM_SIZE) wrong_size_expected(input.size, LM_SIZE);
    print_lm(stdout, sub_view(input_view(input), 0, LM_SIZE));
}

void dump_mss(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size != MSS_SIZE) wrong_size_expected(input.size, MSS_SIZE);
    print_mss(stdout, sub_view(input_view(input), 0, MSS_SIZE));
}

// The bytes from `first` up to (not including) `end`, each as itself or as "." when it is
// not a printable character.
void print_inq_text(FILE* out, ByteView inq, int first, int end) {
    for (int i = first; i < end; ++i) {
        const unsigned c = get_u8(inq, size_t(i));
        std::fprintf(out, "%c", printable(c) ? int(c) : '.');
    }
}

void print_inq(FILE* out, ByteView inq) {
    std::fprintf(out, "INQ - Inquiry\n");
    std::fprintf(out, " data:     ");
    for (int i = INQ_DATA; i < INQ_VENDOR; ++i) std::fprintf(out, "%02x ", get_u8(inq, size_t(i)));
    std::fprintf(out, "\n");
    std::fprintf(out, " vendor:   ");
    std::fprintf(out, "<");
    print_inq_text(out, inq, INQ_VENDOR, INQ_PRODUCT);
    std::fprintf(out, ">\n");
    std::fprintf(out, " product:  ");
    std::fprintf(out, "<");
    print_inq_text(out, inq, INQ_PRODUCT, INQ_REVISION);
    std::fprintf(out, ">\n");
    std::fprintf(out, " revision: ");
    std::fprintf(out, "<");
    print_inq_text(out, inq, INQ_REVISION, INQ_SHOWN_END);
    std::fprintf(out, ">\n");
}

void print_lcd(FILE* out, ByteView lcd) {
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
    std::fprintf(out, "LCD - LCD Display\n");
    std::fprintf(out, "+====================+\n");
    for (int l = 0; l < LCD_LINES; ++l) std::fprintf(out, "|%-20.20s|\n", lines[l]);
    std::fprintf(out, "+====================+\n");
}

void print_lm(FILE* out, ByteView lm) {
    std::fprintf(out, "LM - Complex LUN Map\n");
    std::fprintf(out, "     #    c0p0     c0p1     c1p0     c1p1\n");
    std::fprintf(out, "     =  ======== ======== ======== ========\n");
    for (int row = 0; row < LM_ROWS; ++row) {
        std::fprintf(out, "     %x  ", unsigned(row));
        for (int col = 0; col < LM_COLUMNS; ++col) {
            const unsigned bits = get_u8(lm, size_t(row * LM_COLUMNS + col));
            // bit 7 is column "0", bit 0 column "7"
            for (int pos = 0; pos < 8; ++pos) {
                std::fprintf(out, "%c", (bits >> (7 - pos) & 1u) ? '0' + pos : '.');
            }
            std::fprintf(out, " ");
        }
        std::fprintf(out, "\n");
    }
}

void print_mss(FILE* out, ByteView mss) {
    const uint32_t info = get_le32(mss, MSS_CONTROLLER_INFO);
    std::fprintf(out, "MSS - MS_Status\n");
    std::fprintf(out, "Format         =%02x\n", get_u8(mss, MSS_FORMAT));
    std::fprintf(out, "LUN            =%02x\n", get_u8(mss, MSS_LUN));
    std::fprintf(out, "SysDrive       =%02x\n", get_u8(mss, MSS_SYS_DRIVE));
    std::fprintf(out, "Length         =%d.\n", int(get_u8(mss, MSS_LENGTH)));
    std::fprintf(out, "State          =%08x\n", get_le32(mss, MSS_STATE));
    std::fprintf(out, "StateInfo      =%08x\n", get_le32(mss, MSS_STATE_INFO));
    std::fprintf(out, "PartnerStatus  =%08x\n", get_le32(mss, MSS_PARTNER_STATUS));
    // ControllerInfo: Slot bits 0-3, nativeSlot 4-7, TID 8-11, nativeTID 12, portID 16-22
    std::fprintf(out, "ControllerInfo =%08x", info);
    std::fprintf(out, " nativeSlot=%01x", unsigned(info >> 4 & 0xf));
    std::fprintf(out, " Slot=%01x", unsigned(info & 0xf));
    std::fprintf(out, " nativeTID=%s", (info >> 12 & 1u) ? "TRUE" : "FALSE");
    std::fprintf(out, " TID=%01x", unsigned(info >> 8 & 0xf));
    std::fprintf(out, " portID=%02x", unsigned(info >> 16 & 0x7f));
    std::fprintf(out, "\n");
}
