// The environmental status dump: a list of pages (fans, power supplies, temperature
// sensors, alarms, UPS, enclosures), each a list of fixed-size elements. The record's
// 16-bit fields are big-endian.
#include "quskdump.h"

namespace {

// Record head.
constexpr size_t ENV_PAGE_COUNT = 0; // u8
// The 16-bit fields start at the odd offsets 1 and 5, so an ordinary struct, with its padding,
// would not match this layout.
constexpr size_t ENV_ALLOC_LEN = 1;  // be16
constexpr size_t ENV_RESERVED_3 = 3; // u8
constexpr size_t ENV_RESERVED_4 = 4; // u8
constexpr size_t ENV_NUM_BYTES = 5;  // be16
constexpr size_t ENV_RESERVED_7 = 7; // u8
constexpr size_t ENV_HEAD_SIZE = 8;

// Page header, at the page's first byte.
constexpr size_t PAGE_CODE = 0;   // u8
// This length is printed but does not steer the walk; print_env moves on by the element count and
// the element size.
constexpr size_t PAGE_LENGTH = 1; // be16
constexpr size_t PAGE_ELEMS = 3;  // u8
constexpr size_t PAGE_HEADER_SIZE = 4;

// Element bytes.
constexpr size_t ELEM_STATUS = 0;
// Its meaning depends on the page: speed for a fan, temperature for a sensor, slot count for an
// enclosure, and reserved for the others.
constexpr size_t ELEM_BYTE1 = 1;
constexpr size_t ELEM_ENCLOSURE_ID = 2;
// Reserved on all pages but Enclosure, where it holds the controller type.
constexpr size_t ELEM_BYTE3 = 3;
// The enclosure's identity inside an Enclosure element.
constexpr size_t ENCL_WWN = 4;      // 8 bytes
constexpr size_t ENCL_VENDOR = 12;  // 8 bytes
constexpr size_t ENCL_PRODUCT = 20; // 16 bytes
// The identity ends at 36 + 4 = 40, which is the element size given for Enclosure in env_pages.
constexpr size_t ENCL_VERSION = 36; // 4 bytes

constexpr unsigned PAGE_FAN = 1;
constexpr unsigned PAGE_POWER = 2;
constexpr unsigned PAGE_TEMP = 3;
constexpr unsigned PAGE_ALARM = 4;
constexpr unsigned PAGE_UPS = 5;
constexpr unsigned PAGE_ENCLOSURE = 6;

// The page table, by code; code 0 and codes above 6 are "Unknown" and hold no element.
struct EnvPage {
    const char* name;
    size_t element_size;
};
// Indexed directly by page code, so the order must agree with the PAGE_ constants above. A new
// page needs its row here and a case in print_element.
constexpr EnvPage env_pages[] = {
    {"Unknown", 0}, {"Fan", 4}, {"Power", 4},      {"Temp", 4},
    {"Alarm", 4},   {"UPS", 4}, {"Enclosure", 40},
};
constexpr unsigned ENV_PAGE_CODES = sizeof env_pages / sizeof env_pages[0];

constexpr const char* env_status_names[] = {"Absent", "Ok", "Failed", "Unknown"};
constexpr const char* env_speed_names[] = {"Stopped", "Low", "High"};

// A true result also means that code is a valid index into env_pages.
bool legal_page(unsigned code) {
    return code >= PAGE_FAN && code < ENV_PAGE_CODES;
}
// The shift binds tighter than the mask. For value 0x14, bit 2 gives 5 & 1, which is set, and bit
// 3 gives 2 & 1, which is clear.
bool bit_set(unsigned value, unsigned bit) {
    return (value >> bit & 1u) != 0;
}
const char* on_off(bool set) {
    return set ? "ON" : "OFF";
}
const char* failed_ok(bool set) {
    return set ? "FAILED" : "OK";
}

// A reserved byte, shown raw; named "reserved[OFFSET]".
void print_reserved(DumpOut out, ByteView elem, size_t off, bool raw) {
    if (raw) {
        const unsigned v = get_u8(elem, off);
        char key[16];
        std::snprintf(key, sizeof key, "reserved[%u]", unsigned(off));
        out_num(out, key, v, "  reserved:      0x%02x or %d.\n", v, int(v));
    }
}

void print_enclosure_id(DumpOut out, ByteView elem) {
    const unsigned v = get_u8(elem, ELEM_ENCLOSURE_ID);
    out_num(out, "enclosure ID", v, "  enclosure ID:  0x%02x or %d.\n", v, int(v));
}

// `count` bytes at `off`, as "%02x " each and as text ("?" for an unprintable byte).
void print_hex_and_text(DumpOut out, const char* key, ByteView elem, size_t off, size_t count) {
    char hex[16 * 3 + 1] = {};
    char text[16 + 1] = {};
    for (size_t i = 0; i < count && i < 16; ++i) {
        const unsigned c = get_u8(elem, off + i);
        std::snprintf(hex + 3 * i, 4, "%02x ", c);
        text[i] = (c >= 0x20 && c <= 0x7e) ? char(c) : '?';
    }
    out_text(out, "%s ", hex);
    out_str(out, key, text, "<%s>\n", text);
}

void print_hex_bytes(DumpOut out, const char* key, ByteView elem, size_t off, size_t count) {
    out_list(out, key);
    for (size_t i = 0; i < count; ++i) {
        const unsigned v = get_u8(elem, off + i);
        out_num(out, key, v, "%02x ", v);
    }
    out_end(out);
    out_text(out, "\n");
}

// The lines of one element of a legal page.
void print_element(DumpOut out, unsigned code, ByteView elem, bool raw) {
    const unsigned status = get_u8(elem, ELEM_STATUS);
    const unsigned b1 = get_u8(elem, ELEM_BYTE1);
    out_num(out, "status", status, "  status:        0x%02x or %d. or %s\n", status, int(status),
            env_status_name(status & 3u));
    switch (code) {
    case PAGE_FAN:
        out_num(out, "speed", b1, "  speed:         0x%02x or %d. or %s.\n", b1, int(b1),
                env_speed_name(b1));
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_POWER:
        print_reserved(out, elem, ELEM_BYTE1, raw);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_TEMP:
        out_str(out, "OT Warn", on_off(bit_set(status, 2)), "  OT Warn:       %s\n",
                on_off(bit_set(status, 2)));
        out_num(out, "temp", b1, "  temp:          0x%02x or %d. or %dC(SES) or %dC(SAF_TE)\n", b1,
                int(b1), int(b1) - 20, int(b1) - 10);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_ALARM:
        out_str(out, "Alarm", on_off(bit_set(status, 2)), "  Alarm:         %s\n",
                on_off(bit_set(status, 2)));
        print_reserved(out, elem, ELEM_BYTE1, raw);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_UPS:
        out_str(out, "AC Pwr", failed_ok(bit_set(status, 2)), "  AC Pwr:        %s\n",
                failed_ok(bit_set(status, 2)));
        out_str(out, "DC Pwr", failed_ok(bit_set(status, 3)), "  DC Pwr:        %s\n",
                failed_ok(bit_set(status, 3)));
        out_str(out, "Low Bat", on_off(bit_set(status, 4)), "  Low Bat:       %s\n",
                on_off(bit_set(status, 4)));
        print_reserved(out, elem, ELEM_BYTE1, raw);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_ENCLOSURE: {
        const unsigned ctrlr = get_u8(elem, ELEM_BYTE3);
        out_str(out, "PriPath", failed_ok(bit_set(status, 2)), "  PriPath:       %s\n",
                failed_ok(bit_set(status, 2)));
        out_str(out, "SecPath", failed_ok(bit_set(status, 3)), "  SecPath:       %s\n",
                failed_ok(bit_set(status, 3)));
        out_str(out, "Management", bit_set(status, 4) ? "SES" : "SAF-TE", "  Management:    %s\n",
                bit_set(status, 4) ? "SES" : "SAF-TE");
        out_num(out, "slots", b1, "  slots:         0x%02x or %d.\n", b1, int(b1));
        print_enclosure_id(out, elem);
        out_num(out, "Ctrlr Type", ctrlr, "  Ctrlr Type:    0x%02x or %d.\n", ctrlr, int(ctrlr));
        out_text(out, "  Inquiry: \n");
        out_text(out, "    WWN/INQ: (hex)\n    ");
        print_hex_bytes(out, "wwn", elem, ENCL_WWN, 8);
        out_text(out, "    Vendor:  (hex)\n    ");
        print_hex_and_text(out, "vendor", elem, ENCL_VENDOR, 8);
        out_text(out, "    Product:  (hex)\n    ");
        print_hex_and_text(out, "product", elem, ENCL_PRODUCT, 16);
        out_text(out, "    Version:  (hex)\n    ");
        print_hex_bytes(out, "version", elem, ENCL_VERSION, 4);
        break;
    }
    default:
        break;
    }
}

} // namespace

void dump_env(const DumpInput& input, const DumpSettings& settings) {
    print_env(standard_out(), input_view(input), settings.raw);
}

// Accepts any code; one beyond the table gets the name of entry 0, "Unknown".
const char* env_page_name(unsigned code) {
    return code < ENV_PAGE_CODES ? env_pages[code].name : env_pages[0].name;
}

// The mask keeps the index between 0 and 3, so callers may pass the whole status byte.
const char* env_status_name(unsigned status) {
    return env_status_names[status & 3u];
}

// The speed is not masked: the full byte is compared, and 3 or more is "Unknown".
const char* env_speed_name(unsigned speed) {
    return speed < sizeof env_speed_names / sizeof env_speed_names[0] ? env_speed_names[speed]
                                                                      : "Unknown";
}

// Walks the pages by their counts. The walk ends early, quietly, where the next page
// header or element would run past the end of `env`.
void print_env(DumpOut out, ByteView env, bool raw) {
    const unsigned page_count = get_u8(env, ENV_PAGE_COUNT);
    const unsigned alloc_len = get_be16(env, ENV_ALLOC_LEN);
    const unsigned num_bytes = get_be16(env, ENV_NUM_BYTES);

    out_record(out, "ENV", "ENV - Environmental Status\n");
    out_num(out, "page count", page_count, "  page count:    0x%02x or %d.\n", page_count,
            int(page_count));
    out_num(out, "alloc len", alloc_len, "  alloc len:     0x%04x or %d.\n", alloc_len,
            int(alloc_len));
    if (raw) {
        for (size_t off : {ENV_RESERVED_3, ENV_RESERVED_4}) {
            const unsigned v = get_u8(env, off);
            out_num(out, off == ENV_RESERVED_3 ? "reserved[3]" : "reserved[4]", v,
                    "  reserved:      0x%02x or %d.\n", v, int(v));
        }
    }
    out_num(out, "num bytes", num_bytes, "  num bytes:     0x%04x or %d.\n", num_bytes,
            int(num_bytes));
    if (raw) {
        const unsigned v = get_u8(env, ENV_RESERVED_7);
        out_num(out, "reserved[7]", v, "  reserved:      0x%02x or %d.\n", v, int(v));
    }

    size_t pos = ENV_HEAD_SIZE;
    bool stopped = false;
    out_list(out, "pages");
    for (unsigned page = 0; page < page_count && !stopped; ++page) {
        if (env.size() < pos + PAGE_HEADER_SIZE) break;
        const unsigned code = get_u8(env, pos + PAGE_CODE);
        const unsigned length = get_be16(env, pos + PAGE_LENGTH);
        const unsigned elems = get_u8(env, pos + PAGE_ELEMS);
        out_item(out);
        out_num(out, "pagecode", code, "pagecode: 0x%02x or %d.  %s -------------\n", code,
                int(code), env_page_name(code));
        out_num(out, "page length", length, "  page length:   0x%04x or %d.\n", length,
                int(length));
        out_num(out, "num elems", elems, "  num elems:     0x%02x or %d.\n", elems, int(elems));
        out_list(out, "elements");
        pos += PAGE_HEADER_SIZE;

        for (unsigned j = 0; j < elems; ++j) {
            // An illegal page reads no element bytes: it ends the program at its first one.
            const size_t size = legal_page(code) ? env_pages[code].element_size : 0;
            if (env.size() < pos + size) {
                stopped = true;
                break;
            }
            out_item(out);
            out_num(out, "element", j, "  element %d. -------\n", int(j));
            if (!legal_page(code)) {
                out_error(out, "ILLEGAL PAGE CODE, exiting!!\n");
                end_program(1);
            }
            print_element(out, code, sub_view(env, pos, size), raw);
            out_end(out);
            pos += size;
        }
        out_end(out);
        out_end(out);
    }
    out_end(out);
    out_text(out, "\n");
}
