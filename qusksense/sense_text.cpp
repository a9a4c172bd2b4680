// The text of one sense record (sense_text.h). The names come from sg3-utils' library, and so
// do the fields it reads; each field is read only when the record holds all of its bytes,
// since the library reads some of them past the length it is given.
#include "sense_text.h"

#include "sense_input.h"

#include <scsi/sg_lib.h>

#include <cstring>

namespace {

// The record is copied into a zeroed buffer this long before the library sees it: whatever
// the library reads past the record's end is a zero of ours. It holds the longest record and
// the longest descriptor that could start at its end.
constexpr size_t PADDED_SIZE = 1024;
constexpr size_t BYTES_PER_ROW = 16;

constexpr uint8_t DESCRIPTOR_INFORMATION = 0x00;
constexpr uint8_t DESCRIPTOR_COMMAND_SPECIFIC = 0x01;
constexpr uint8_t DESCRIPTOR_SENSE_KEY_SPECIFIC = 0x02;
constexpr uint8_t DESCRIPTOR_STREAM_COMMANDS = 0x04;

constexpr int KEY_NO_SENSE = 0x0;
constexpr int KEY_RECOVERED_ERROR = 0x1;
constexpr int KEY_NOT_READY = 0x2;
constexpr int KEY_MEDIUM_ERROR = 0x3;
constexpr int KEY_HARDWARE_ERROR = 0x4;
constexpr int KEY_ILLEGAL_REQUEST = 0x5;
constexpr int KEY_UNIT_ATTENTION = 0x6;
constexpr int KEY_COPY_ABORTED = 0xA;

const char* const LIBRARY_PREFIX = "Additional sense: ";

struct Record {
    uint8_t bytes[PADDED_SIZE] = {};
    size_t length = 0; // the bytes that are sense: cut to 8 + the additional length
    bool descriptor = false;
};

void print_bytes(FILE* out, const uint8_t* bytes, size_t length) {
    std::fprintf(out, "  bytes:");
    for (size_t i = 0; i < length; ++i) {
        if (i > 0 && i % BYTES_PER_ROW == 0) std::fprintf(out, "\n        ");
        std::fprintf(out, " %02X", bytes[i]);
    }
    std::fprintf(out, "\n");
}

// The first descriptor of `type` when the record holds all of it and its additional length
// is at least `body`; nullptr otherwise.
const uint8_t* whole_descriptor(const Record& r, uint8_t type, size_t body) {
    const uint8_t* d = sg_scsi_sense_desc_find(r.bytes, int(r.length), type);
    if (d == nullptr) return nullptr;
    const size_t at = size_t(d - r.bytes);
    if (at + 2 > r.length || d[1] < body || at + 2 + d[1] > r.length) return nullptr;
    return d;
}

void print_information(FILE* out, const Record& r) {
    const bool held =
        r.descriptor ? whole_descriptor(r, DESCRIPTOR_INFORMATION, 0x0a) != nullptr : r.length >= 7;
    uint64_t information = 0;
    if (!held || !sg_get_sense_info_fld(r.bytes, int(r.length), &information)) return;
    std::fprintf(out, "  information: 0x%0*llX (%llu)\n", r.descriptor ? 16 : 8,
                 static_cast<unsigned long long>(information),
                 static_cast<unsigned long long>(information));
}

void print_flags(FILE* out, const Record& r) {
    const bool held = r.descriptor
                          ? whole_descriptor(r, DESCRIPTOR_STREAM_COMMANDS, 0x02) != nullptr
                          : r.length >= 3;
    bool filemark = false, eom = false, ili = false;
    if (!held || !sg_get_sense_filemark_eom_ili(r.bytes, int(r.length), &filemark, &eom, &ili))
        return;
    std::fprintf(out, "  flags:%s%s%s\n", filemark ? " FILEMARK" : "", eom ? " EOM" : "",
                 ili ? " ILI" : "");
}

void print_command_specific(FILE* out, const Record& r) {
    const bool held = r.descriptor
                          ? whole_descriptor(r, DESCRIPTOR_COMMAND_SPECIFIC, 0x0a) != nullptr
                          : r.length >= 12;
    uint64_t value = 0;
    if (!held || !sg_get_sense_cmd_spec_fld(r.bytes, int(r.length), &value)) return;
    // The fixed format always has the field: it is shown when it holds something.
    if (!r.descriptor && value == 0) return;
    std::fprintf(out, "  command-specific information: 0x%0*llX\n", r.descriptor ? 16 : 8,
                 static_cast<unsigned long long>(value));
}

// A byte position of a field pointer: "byte N", and " bit B" when the bit pointer is valid.
void print_position(FILE* out, const uint8_t* sks) {
    std::fprintf(out, "byte %u", unsigned(sks[1]) << 8 | sks[2]);
    if (sks[0] & 0x08) std::fprintf(out, " bit %u", sks[0] & 0x07u);
    std::fprintf(out, "\n");
}

// The sense-key specific field, when its SKSV bit is set: three bytes whose meaning the sense
// key gives.
void print_key_specific(FILE* out, const Record& r, int key) {
    const uint8_t* sks = nullptr;
    if (r.descriptor) {
        const uint8_t* d = whole_descriptor(r, DESCRIPTOR_SENSE_KEY_SPECIFIC, 0x06);
        if (d != nullptr) sks = d + 4;
    } else if (r.length >= 18) {
        sks = r.bytes + 15;
    }
    if (sks == nullptr || !(sks[0] & 0x80)) return;

    std::fprintf(out, "  sense-key specific: ");
    int progress = 0;
    switch (key) {
    case KEY_ILLEGAL_REQUEST:
        std::fprintf(out, "field pointer: %s ", (sks[0] & 0x40) ? "CDB" : "parameter data");
        print_position(out, sks);
        break;
    case KEY_NO_SENSE:
    case KEY_NOT_READY:
        if (!sg_get_sense_progress_fld(r.bytes, int(r.length), &progress)) {
            std::fprintf(out, "%02X %02X %02X\n", sks[0], sks[1], sks[2]);
            break;
        }
        // Hundredths of a percent, cut: the field counts in 65536ths.
        std::fprintf(out, "progress indication %04Xh, %d.%02d%%\n", unsigned(progress),
                     progress * 10000 / 65536 / 100, progress * 10000 / 65536 % 100);
        break;
    case KEY_RECOVERED_ERROR:
    case KEY_MEDIUM_ERROR:
    case KEY_HARDWARE_ERROR:
        std::fprintf(out, "actual retry count %u\n", unsigned(sks[1]) << 8 | sks[2]);
        break;
    case KEY_COPY_ABORTED:
        std::fprintf(out, "segment pointer: %s ",
                     (sks[0] & 0x20) ? "segment descriptor" : "parameter list");
        print_position(out, sks);
        break;
    case KEY_UNIT_ATTENTION:
        std::fprintf(out, "%s\n",
                     (sks[0] & 0x01) ? "unit attention condition queue overflow"
                                     : "no unit attention condition queue overflow");
        break;
    default:
        std::fprintf(out, "%02X %02X %02X\n", sks[0], sks[1], sks[2]);
        break;
    }
}

// The library's text of an additional sense code and qualifier, without its leading
// "Additional sense: ".
const char* asc_ascq_text(unsigned asc, unsigned ascq, char* buffer, int size) {
    sg_get_asc_ascq_str(int(asc), int(ascq), size, buffer);
    const size_t prefix = std::strlen(LIBRARY_PREFIX);
    if (std::strncmp(buffer, LIBRARY_PREFIX, prefix) == 0) return buffer + prefix;
    return buffer;
}

void print_library_text(FILE* out, const uint8_t* bytes, size_t length) {
    char text[16384] = "";
    sg_get_sense_str("    ", bytes, int(length), false, int(sizeof text), text);
    std::fprintf(out, "  libsgutils2:\n%s", text);
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] != '\n') std::fprintf(out, "\n");
}

} // namespace

void print_record(FILE* out, size_t number, const uint8_t* bytes, size_t length, bool library) {
    if (length == 0) return;
    if (length > SENSE_MOST) length = SENSE_MOST;
    Record r;
    std::memcpy(r.bytes, bytes, length);
    r.length = length;
    const unsigned code = bytes[0] & 0x7fu;
    const bool sense = is_sense_code(bytes[0]);
    r.descriptor = code == 0x72 || code == 0x73;

    std::fprintf(out, "sense %zu: %zu bytes", number, length);
    if (sense && length < 8) {
        std::fprintf(out, ", without the additional length (byte 7)");
    } else if (sense) {
        const size_t due = 8 + size_t(bytes[7]);
        if (length < due)
            std::fprintf(out, ", of %zu", due);
        else if (length > due)
            std::fprintf(out, ", %zu of them sense", due);
        std::fprintf(out, " (additional length %02Xh)", bytes[7]);
        if (length > due) r.length = due;
    }
    std::fprintf(out, "\n");
    print_bytes(out, bytes, length);

    if (!sense) {
        if (code == 0x7f)
            std::fprintf(out, "  format: vendor specific (%02Xh)\n", bytes[0]);
        else
            std::fprintf(out, "  format: unknown (%02Xh)\n", bytes[0]);
        if (library) print_library_text(out, r.bytes, r.length);
        return;
    }
    std::fprintf(out, "  format: %s, %s%s (%02Xh)\n", r.descriptor ? "descriptor" : "fixed",
                 (code & 1) ? "deferred" : "current",
                 !r.descriptor && (bytes[0] & 0x80) ? ", VALID" : "", bytes[0]);

    sg_scsi_sense_hdr header;
    std::memset(&header, 0, sizeof header);
    sg_scsi_normalize_sense(r.bytes, int(r.length), &header);
    const bool has_key = r.length >= (r.descriptor ? 2u : 3u);
    const bool has_asc = r.length >= (r.descriptor ? 4u : 14u);
    char text[512];
    if (has_key) {
        sg_get_sense_key_str(header.sense_key, int(sizeof text), text);
        std::fprintf(out, "  sense key: %02Xh %s\n", header.sense_key, text);
    } else {
        std::fprintf(out, "  sense key: not in the record\n");
    }
    if (has_asc) {
        std::fprintf(out, "  asc/ascq: %02Xh/%02Xh %s\n", header.asc, header.ascq,
                     asc_ascq_text(header.asc, header.ascq, text, int(sizeof text)));
    } else {
        std::fprintf(out, "  asc/ascq: not in the record\n");
    }
    print_information(out, r);
    print_flags(out, r);
    print_command_specific(out, r);
    if (has_key) print_key_specific(out, r, header.sense_key);
    if (library) print_library_text(out, r.bytes, r.length);
}
