// The environmental status dump: a list of pages (fans, power supplies, temperature
// sensors, alarms, UPS, enclosures), each a list of fixed-size elements. The record's
// 16-bit fields are big-endian.
#include "quskdump.h"

namespace {

// Record head.
constexpr size_t ENV_PAGE_COUNT = 0; // u8
constexpr size_t ENV_ALLOC_LEN = 1;  // be16
constexpr size_t ENV_RESERVED_3 = 3; // u8
constexpr size_t ENV_RESERVED_4 = 4; // u8
constexpr size_t ENV_NUM_BYTES = 5;  // be16
constexpr size_t ENV_RESERVED_7 = 7; // u8
constexpr size_t ENV_HEAD_SIZE = 8;

// Page header, at the page's first byte.
constexpr size_t PAGE_CODE = 0;   // u8
constexpr size_t PAGE_LENGTH = 1; // be16
constexpr size_t PAGE_ELEMS = 3;  // u8
constexpr size_t PAGE_HEADER_SIZE = 4;

// Element bytes.
constexpr size_t ELEM_STATUS = 0;
constexpr size_t ELEM_BYTE1 = 1;
constexpr size_t ELEM_ENCLOSURE_ID = 2;
constexpr size_t ELEM_BYTE3 = 3;
// The enclosure's identity inside an Enclosure element.
constexpr size_t ENCL_WWN = 4;      // 8 bytes
constexpr size_t ENCL_VENDOR = 12;  // 8 bytes
constexpr size_t ENCL_PRODUCT = 20; // 16 bytes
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
constexpr EnvPage env_pages[] = {
    {"Unknown", 0}, {"Fan", 4}, {"Power", 4},      {"Temp", 4},
    {"Alarm", 4},   {"UPS", 4}, {"Enclosure", 40},
};
constexpr unsigned ENV_PAGE_CODES = sizeof env_pages / sizeof env_pages[0];

constexpr const char* env_status_names[] = {"Absent", "Ok", "Failed", "Unknown"};
constexpr const char* env_speed_names[] = {"Stopped", "Low", "High"};

bool legal_page(unsigned code) {
    return code >= PAGE_FAN && code < ENV_PAGE_CODES;
}
bool bit_set(unsigned value, unsigned bit) {
    return (value >> bit & 1u) != 0;
}
const char* on_off(bool set) {
    return set ? "ON" : "OFF";
}
const char* failed_ok(bool set) {
    return set ? "FAILED" : "OK";
}

void print_reserved(FILE* out, ByteView elem, size_t off, bool raw) {
    if (raw) {
        const unsigned v = get_u8(elem, off);
        std::fprintf(out, "  reserved:      0x%02x or %d.\n", v, int(v));
    }
}

void print_enclosure_id(FILE* out, ByteView elem) {
    const unsigned v = get_u8(elem, ELEM_ENCLOSURE_ID);
    std::fprintf(out, "  enclosure ID:  0x%02x or %d.\n", v, int(v));
}

// `count` bytes at `off`, as "%02x " each and as text ("?" for an unprintable byte).
void print_hex_and_text(FILE* out, ByteView elem, size_t off, size_t count) {
    char hex[16 * 3 + 1] = {};
    char text[16 + 1] = {};
    for (size_t i = 0; i < count && i < 16; ++i) {
        const unsigned c = get_u8(elem, off + i);
        std::snprintf(hex + 3 * i, 4, "%02x ", c);
        text[i] = (c >= 0x20 && c <= 0x7e) ? char(c) : '?';
    }
    std::fprintf(out, "%s <%s>\n", hex, text);
}

void print_hex_bytes(FILE* out, ByteView elem, size_t off, size_t count) {
    for (size_t i = 0; i < count; ++i) std::fprintf(out, "%02x ", get_u8(elem, off + i));
    std::fprintf(out, "\n");
}

// The lines of one element of a legal page.
void print_element(FILE* out, unsigned code, ByteView elem, bool raw) {
    const unsigned status = get_u8(elem, ELEM_STATUS);
    const unsigned b1 = get_u8(elem, ELEM_BYTE1);
    std::fprintf(out, "  status:        0x%02x or %d. or %s\n", status, int(status),
                 env_status_name(status & 3u));
    switch (code) {
    case PAGE_FAN:
        std::fprintf(out, "  speed:         0x%02x or %d. or %s.\n", b1, int(b1),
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
        std::fprintf(out, "  OT Warn:       %s\n", on_off(bit_set(status, 2)));
        std::fprintf(out, "  temp:          0x%02x or %d. or %dC(SES) or %dC(SAF_TE)\n", b1,
                     int(b1), int(b1) - 20, int(b1) - 10);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_ALARM:
        std::fprintf(out, "  Alarm:         %s\n", on_off(bit_set(status, 2)));
        print_reserved(out, elem, ELEM_BYTE1, raw);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_UPS:
        std::fprintf(out, "  AC Pwr:        %s\n", failed_ok(bit_set(status, 2)));
        std::fprintf(out, "  DC Pwr:        %s\n", failed_ok(bit_set(status, 3)));
        std::fprintf(out, "  Low Bat:       %s\n", on_off(bit_set(status, 4)));
        print_reserved(out, elem, ELEM_BYTE1, raw);
        print_enclosure_id(out, elem);
        print_reserved(out, elem, ELEM_BYTE3, raw);
        break;
    case PAGE_ENCLOSURE: {
        const unsigned ctrlr = get_u8(elem, ELEM_BYTE3);
        std::fprintf(out, "  PriPath:       %s\n", failed_ok(bit_set(status, 2)));
        std::fprintf(out, "  SecPath:       %s\n", failed_ok(bit_set(status, 3)));
        std::fprintf(out, "  Management:    %s\n", bit_set(status, 4) ? "SES" : "SAF-TE");
        std::fprintf(out, "  slots:         0x%02x or %d.\n", b1, int(b1));
        print_enclosure_id(out, elem);
        std::fprintf(out, "  Ctrlr Type:    0x%02x or %d.\n", ctrlr, int(ctrlr));
        std::fprintf(out, "  Inquiry: \n");
        std::fprintf(out, "    WWN/INQ: (hex)\n    ");
        print_hex_bytes(out, elem, ENCL_WWN, 8);
        std::fprintf(out, "    Vendor:  (hex)\n    ");
        print_hex_and_text(out, elem, ENCL_VENDOR, 8);
        std::fprintf(out, "    Product:  (hex)\n    ");
        print_hex_and_text(out, elem, ENCL_PRODUCT, 16);
        std::fprintf(out, "    Version:  (hex)\n    ");
        print_hex_bytes(out, elem, ENCL_VERSION, 4);
        break;
    }
    default:
        break;
    }
}

} // namespace

void dump_env(const DumpInput& input, const DumpSettings& settings) {
    print_env(stdout, input_view(input), settings.raw);
}

const char* env_page_name(unsigned code) {
    return code < ENV_PAGE_CODES ? env_pages[code].name : env_pages[0].name;
}

const char* env_status_name(unsigned status) {
    return env_status_names[status & 3u];
}

const char* env_speed_name(unsigned speed) {
    return speed < sizeof env_speed_names / sizeof env_speed_names[0] ? env_speed_names[speed]
                                                                      : "Unknown";
}

// Walks the pages by their counts. The walk ends early, quietly, where the next page
// header or element would run past the end of `env`.
void print_env(FILE* out, ByteView env, bool raw) {
    const unsigned page_count = get_u8(env, ENV_PAGE_COUNT);
    const unsigned alloc_len = get_be16(env, ENV_ALLOC_LEN);
    const unsigned num_bytes = get_be16(env, ENV_NUM_BYTES);

    std::fprintf(out, "ENV - Environmental Status\n");
    std::fprintf(out, "  page count:    0x%02x or %d.\n", page_count, int(page_count));
    std::fprintf(out, "  alloc len:     0x%04x or %d.\n", alloc_len, int(alloc_len));
    if (raw) {
        for (size_t off : {ENV_RESERVED_3, ENV_RESERVED_4}) {
            const unsigned v = get_u8(env, off);
            std::fprintf(out, "  reserved:      0x%02x or %d.\n", v, int(v));
        }
    }
    std::fprintf(out, "  num bytes:     0x%04x or %d.\n", num_bytes, int(num_bytes));
    if (raw) {
        const unsigned v = get_u8(env, ENV_RESERVED_7);
        std::fprintf(out, "  reserved:      0x%02x or %d.\n", v, int(v));
    }

    size_t pos = ENV_HEAD_SIZE;
    bool stopped = false;
    for (unsigned page = 0; page < page_count && !stopped; ++page) {
        if (env.size() < pos + PAGE_HEADER_SIZE) break;
        const unsigned code = get_u8(env, pos + PAGE_CODE);
        const unsigned length = get_be16(env, pos + PAGE_LENGTH);
        const unsigned elems = get_u8(env, pos + PAGE_ELEMS);
        std::fprintf(out, "pagecode: 0x%02x or %d.  %s -------------\n", code, int(code),
                     env_page_name(code));
        std::fprintf(out, "  page length:   0x%04x or %d.\n", length, int(length));
        std::fprintf(out, "  num elems:     0x%02x or %d.\n", elems, int(elems));
        pos += PAGE_HEADER_SIZE;

        for (unsigned j = 0; j < elems; ++j) {
            // An illegal page reads no element bytes: it ends the program at its first one.
            const size_t size = legal_page(code) ? env_pages[code].element_size : 0;
            if (env.size() < pos + size) {
                stopped = true;
                break;
            }
            std::fprintf(out, "  element %d. -------\n", int(j));
            if (!legal_page(code)) {
                std::fprintf(out, "ILLEGAL PAGE CODE, exiting!!\n");
                end_program(1);
            }
            print_element(out, code, sub_view(env, pos, size), raw);
            pos += size;
        }
    }
    std::fprintf(out, "\n");
}
