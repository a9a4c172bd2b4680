// The text of one sense record (sense_text.h). The names come from sg3-utils' library, and so
// do the fields it reads; each field is read only when the record holds all of its bytes,
// since the library reads some of them past the length it is given.
#include "sense_text.h"

#include "sense_input.h"

#include <scsi/sg_lib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The record is copied into a zeroed buffer this long before the library sees it: whatever
// the library reads past the record's end is a zero of ours. It holds the longest record and
// the longest descriptor that could start at its end.
constexpr size_t PADDED_SIZE = 1024;
// Sixteen bytes fill a row, so a 17-byte record prints its last byte alone on a second row.
constexpr size_t BYTES_PER_ROW = 16;

// Descriptor types as SPC numbers them. They matter only for response codes 72h and 73h; the fixed
// format keeps the same fields at fixed offsets.
constexpr uint8_t DESCRIPTOR_INFORMATION = 0x00;
constexpr uint8_t DESCRIPTOR_COMMAND_SPECIFIC = 0x01;
constexpr uint8_t DESCRIPTOR_SENSE_KEY_SPECIFIC = 0x02;
constexpr uint8_t DESCRIPTOR_STREAM_COMMANDS = 0x04;

// Sense keys that give the sense-key specific bytes a meaning in read_key_specific. Any other key
// leaves the field Raw.
constexpr int KEY_NO_SENSE = 0x0;
constexpr int KEY_RECOVERED_ERROR = 0x1;
constexpr int KEY_NOT_READY = 0x2;
constexpr int KEY_MEDIUM_ERROR = 0x3;
constexpr int KEY_HARDWARE_ERROR = 0x4;
constexpr int KEY_ILLEGAL_REQUEST = 0x5;
constexpr int KEY_UNIT_ATTENTION = 0x6;
constexpr int KEY_COPY_ABORTED = 0xA;

// asc_ascq_text strips this only when the library's text starts with exactly these characters.
const char* const LIBRARY_PREFIX = "Additional sense: ";

// What the readers below work on: a zero-padded copy of the record with the length they may trust.
// DecodedSense::bytes keeps the whole record instead, so the two lengths differ when bytes follow
// the sense data.
struct Record {
    uint8_t bytes[PADDED_SIZE] = {};
    size_t length = 0; // the bytes that are sense: cut to 8 + the additional length
    // Response code 72h or 73h. It decides whether a reader looks for a descriptor or checks a
    // fixed offset against `length`.
    bool descriptor = false;
};

// The first descriptor of `type` when the record holds all of it and its additional length
// is at least `body`; nullptr otherwise.
const uint8_t* whole_descriptor(const Record& r, uint8_t type, size_t body) {
    // The search may return a descriptor that starts inside the record and ends past it, hence the
    // checks below.
    const uint8_t* d = sg_scsi_sense_desc_find(r.bytes, int(r.length), type);
    if (d == nullptr) return nullptr;
    const size_t at = size_t(d - r.bytes);
    // The two header bytes must be inside the record before d[1] means anything. A descriptor at
    // byte 8 with additional length 0Ah needs 8 + 2 + 10 = 20 bytes; with 19 it counts as absent.
    if (at + 2 > r.length || d[1] < body || at + 2 + d[1] > r.length) return nullptr;
    return d;
}

// The fixed format has INFORMATION in bytes 3 to 6, so 7 bytes are enough. For fixed data the
// library returns true only when the VALID bit is set, so has_information also depends on that
// bit.
void read_information(const Record& r, DecodedSense* f) {
    const bool held =
        r.descriptor ? whole_descriptor(r, DESCRIPTOR_INFORMATION, 0x0a) != nullptr : r.length >= 7;
    f->has_information = held && sg_get_sense_info_fld(r.bytes, int(r.length), &f->information);
}

// In the fixed format the three bits share byte 2 with the sense key, so 3 bytes are enough. The
// library returns true when at least one of the bits is set, so a record with none of them prints
// no flags line.
void read_flags(const Record& r, DecodedSense* f) {
    const bool held = r.descriptor
                          ? whole_descriptor(r, DESCRIPTOR_STREAM_COMMANDS, 0x02) != nullptr
                          : r.length >= 3;
    f->has_flags = held && sg_get_sense_filemark_eom_ili(r.bytes, int(r.length), &f->filemark,
                                                         &f->eom, &f->ili);
}

// The fixed field is bytes 8 to 11, hence 12 bytes. A descriptor is reported even when its value
// is zero, because its presence already says that the field was given.
void read_command_specific(const Record& r, DecodedSense* f) {
    const bool held = r.descriptor
                          ? whole_descriptor(r, DESCRIPTOR_COMMAND_SPECIFIC, 0x0a) != nullptr
                          : r.length >= 12;
    uint64_t value = 0;
    // Decoding goes through a local, so a refused or all-zero fixed field leaves the defaults in
    // `f` untouched.
    if (!held || !sg_get_sense_cmd_spec_fld(r.bytes, int(r.length), &value)) return;
    // The fixed format always has the field: it is shown when it holds something.
    if (!r.descriptor && value == 0) return;
    f->has_command_specific = true;
    f->command_specific = value;
}

// A field pointer's position: the byte, and the bit when the bit pointer is valid.
void read_position(const uint8_t* sks, SenseKeySpecific* k) {
    k->has_position = true;
    // Big-endian. For example, CFh 00h 02h gives byte 2, and its low three bits with 08h set give
    // bit 7.
    k->byte = unsigned(sks[1]) << 8 | sks[2];
    k->has_bit = (sks[0] & 0x08) != 0;
    // Stored even when the bit pointer is not valid, so readers must check has_bit first, as
    // print_position does.
    k->bit = sks[0] & 0x07u;
}

// The sense-key specific field, when its SKSV bit is set: three bytes whose meaning the sense
// key gives.
void read_key_specific(const Record& r, int key, DecodedSense* f) {
    // Stays null when the record does not hold the whole field. Both formats then share one
    // decoder, since the three bytes have the same layout in each.
    const uint8_t* sks = nullptr;
    if (r.descriptor) {
        const uint8_t* d = whole_descriptor(r, DESCRIPTOR_SENSE_KEY_SPECIFIC, 0x06);
        // The descriptor has two header bytes and two reserved ones before the field.
        if (d != nullptr) sks = d + 4;
    } else if (r.length >= 18) {
        // Bytes 15 to 17 of the fixed format, which is why 18 bytes are required.
        sks = r.bytes + 15;
    }
    if (sks == nullptr || !(sks[0] & 0x80)) return;
    SenseKeySpecific& k = f->key_specific;
    f->has_key_specific = true;
    // Copied before the key is looked at, so that a field left Raw still has its bytes to print.
    for (int i = 0; i < 3; ++i) k.bytes[i] = sks[i];
    int progress = 0;
    switch (key) {
    case KEY_ILLEGAL_REQUEST:
        // Bit 40h tells whether the pointer is into the CDB or the parameter data.
        k.kind = (sks[0] & 0x40) ? SksKind::FieldPointerCdb : SksKind::FieldPointerData;
        read_position(sks, &k);
        break;
    case KEY_NO_SENSE:
    case KEY_NOT_READY:
        // When the library gives no progress value, the kind stays Raw and the three bytes are
        // printed as they are.
        if (sg_get_sense_progress_fld(r.bytes, int(r.length), &progress)) {
            k.kind = SksKind::Progress;
            k.progress = unsigned(progress);
        }
        break;
    case KEY_RECOVERED_ERROR:
    case KEY_MEDIUM_ERROR:
    case KEY_HARDWARE_ERROR:
        k.kind = SksKind::RetryCount;
        k.retry_count = unsigned(sks[1]) << 8 | sks[2];
        break;
    case KEY_COPY_ABORTED:
        k.kind = (sks[0] & 0x20) ? SksKind::SegmentDescriptor : SksKind::SegmentParameterList;
        read_position(sks, &k);
        break;
    case KEY_UNIT_ATTENTION:
        k.kind = SksKind::Overflow;
        k.overflow = (sks[0] & 0x01) != 0;
        break;
    default:
        break;
    }
}

// The library's text of an additional sense code and qualifier, without its leading
// "Additional sense: ".
std::string asc_ascq_text(unsigned asc, unsigned ascq) {
    // The library is told the buffer's size and cuts longer text to fit it.
    char buffer[512];
    sg_get_asc_ascq_str(int(asc), int(ascq), int(sizeof buffer), buffer);
    const size_t prefix = std::strlen(LIBRARY_PREFIX);
    if (std::strncmp(buffer, LIBRARY_PREFIX, prefix) == 0) return buffer + prefix;
    return buffer;
}

std::string library_text(const uint8_t* bytes, size_t length) {
    // Filled with NULs, and returned as a C string, so the result ends at the first NUL and not at
    // the buffer's full size.
    std::vector<char> text(16384, '\0');
    sg_get_sense_str("    ", bytes, int(length), false, int(text.size()), text.data());
    return text.data();
}

void print_bytes(FILE* out, const std::vector<uint8_t>& bytes) {
    std::fprintf(out, "  bytes:");
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The eight spaces match the width of "  bytes:", which lines the rows up under the first
        // one.
        if (i > 0 && i % BYTES_PER_ROW == 0) std::fprintf(out, "\n        ");
        std::fprintf(out, " %02X", bytes[i]);
    }
    std::fprintf(out, "\n");
}

void print_position(FILE* out, const SenseKeySpecific& k) {
    std::fprintf(out, "byte %u", k.byte);
    if (k.has_bit) std::fprintf(out, " bit %u", k.bit);
    std::fprintf(out, "\n");
}

void print_key_specific(FILE* out, const SenseKeySpecific& k) {
    std::fprintf(out, "  sense-key specific: ");
    switch (k.kind) {
    case SksKind::FieldPointerCdb:
    case SksKind::FieldPointerData:
        std::fprintf(out, "field pointer: %s ",
                     k.kind == SksKind::FieldPointerCdb ? "CDB" : "parameter data");
        print_position(out, k);
        break;
    case SksKind::Progress:
        // Hundredths of a percent, cut: the field counts in 65536ths.
        std::fprintf(out, "progress indication %04Xh, %u.%02u%%\n", k.progress,
                     k.progress * 10000 / 65536 / 100, k.progress * 10000 / 65536 % 100);
        break;
    case SksKind::RetryCount:
        std::fprintf(out, "actual retry count %u\n", k.retry_count);
        break;
    case SksKind::SegmentDescriptor:
    case SksKind::SegmentParameterList:
        std::fprintf(out, "segment pointer: %s ",
                     k.kind == SksKind::SegmentDescriptor ? "segment descriptor"
                                                          : "parameter list");
        print_position(out, k);
        break;
    case SksKind::Overflow:
        std::fprintf(out, "%s\n",
                     k.overflow ? "unit attention condition queue overflow"
                                : "no unit attention condition queue overflow");
        break;
    case SksKind::Raw:
        std::fprintf(out, "%02X %02X %02X\n", k.bytes[0], k.bytes[1], k.bytes[2]);
        break;
    }
}

} // namespace

DecodedSense decode_record(const uint8_t* bytes, size_t length, bool library) {
    DecodedSense f;
    // Cut before any copy: the memcpy into Record relies on SENSE_MOST being no larger than
    // PADDED_SIZE.
    if (length > SENSE_MOST) length = SENSE_MOST;
    f.bytes.assign(bytes, bytes + length);
    // An empty record has no byte 0 to read. It returns all defaults, and print_record prints
    // nothing for it.
    if (length == 0) return f;
    Record r;
    std::memcpy(r.bytes, bytes, length);
    r.length = length;
    f.response_code = bytes[0];
    // Bit 7 is not part of the response code: F0h is code 70h with VALID set.
    const unsigned code = bytes[0] & 0x7fu;
    f.sense = is_sense_code(bytes[0]);
    r.descriptor = code == 0x72 || code == 0x73;
    f.descriptor = r.descriptor;
    // Of the sense codes 70h to 73h, the odd ones are deferred errors.
    f.deferred = (code & 1) != 0;
    f.valid = !r.descriptor && (bytes[0] & 0x80);
    f.vendor_specific = code == 0x7f;
    if (f.sense && length >= 8) {
        f.has_additional_length = true;
        f.additional_length = bytes[7];
        f.due = 8 + size_t(bytes[7]);
        // Bytes past the additional length are not sense, so the readers must not see them. With
        // 20 bytes and byte 7 at 0Ah, `due` is 18 and the last two are only printed. A record
        // shorter than `due` keeps its own length.
        if (length > f.due) r.length = f.due;
    }
    // Without a known format no field has a place, so all the has_ members stay false.
    if (!f.sense) {
        if (library) f.library_text = library_text(r.bytes, r.length);
        return f;
    }
    sg_scsi_sense_hdr header;
    std::memset(&header, 0, sizeof header);
    sg_scsi_normalize_sense(r.bytes, int(r.length), &header);
    // The key is in byte 1 of descriptor data and byte 2 of fixed data; the code and qualifier end
    // at byte 3 and byte 13. Shorter records must not show the padding's zeros as real values.
    f.has_key = r.length >= (r.descriptor ? 2u : 3u);
    f.has_asc = r.length >= (r.descriptor ? 4u : 14u);
    if (f.has_key) {
        char text[512];
        f.sense_key = header.sense_key;
        sg_get_sense_key_str(header.sense_key, int(sizeof text), text);
        f.sense_key_str = text;
    }
    if (f.has_asc) {
        f.asc = header.asc;
        f.ascq = header.ascq;
        f.asc_ascq_str = asc_ascq_text(header.asc, header.ascq);
    }
    read_information(r, &f);
    read_flags(r, &f);
    read_command_specific(r, &f);
    // The key selects the meaning of the three bytes, so they are not decoded when the record ends
    // before the key.
    if (f.has_key) read_key_specific(r, header.sense_key, &f);
    if (library) f.library_text = library_text(r.bytes, r.length);
    return f;
}

void print_record(FILE* out, size_t number, const DecodedSense& f, bool library) {
    const size_t length = f.bytes.size();
    if (length == 0) return;
    std::fprintf(out, "sense %zu: %zu bytes", number, length);
    if (f.sense && !f.has_additional_length) {
        std::fprintf(out, ", without the additional length (byte 7)");
    } else if (f.sense) {
        // Exactly one case applies: 14 bytes with `due` 18 print "14 bytes, of 18", 20 print "20
        // bytes, 18 of them sense", and an exact match adds neither.
        if (length < f.due)
            std::fprintf(out, ", of %zu", f.due);
        else if (length > f.due)
            std::fprintf(out, ", %zu of them sense", f.due);
        std::fprintf(out, " (additional length %02Xh)", f.additional_length);
    }
    std::fprintf(out, "\n");
    print_bytes(out, f.bytes);
    if (!f.sense) {
        std::fprintf(out, "  format: %s (%02Xh)\n",
                     f.vendor_specific ? "vendor specific" : "unknown", f.response_code);
    } else {
        std::fprintf(out, "  format: %s, %s%s (%02Xh)\n", f.descriptor ? "descriptor" : "fixed",
                     f.deferred ? "deferred" : "current", f.valid ? ", VALID" : "",
                     f.response_code);
        if (f.has_key)
            std::fprintf(out, "  sense key: %02Xh %s\n", f.sense_key, f.sense_key_str.c_str());
        else
            std::fprintf(out, "  sense key: not in the record\n");
        if (f.has_asc)
            std::fprintf(out, "  asc/ascq: %02Xh/%02Xh %s\n", f.asc, f.ascq,
                         f.asc_ascq_str.c_str());
        else
            std::fprintf(out, "  asc/ascq: not in the record\n");
        // Eight digits for the fixed format's 4-byte field, sixteen for the descriptor's 8-byte
        // one. The command-specific information below follows the same widths.
        if (f.has_information)
            std::fprintf(out, "  information: 0x%0*llX (%llu)\n", f.descriptor ? 16 : 8,
                         static_cast<unsigned long long>(f.information),
                         static_cast<unsigned long long>(f.information));
        if (f.has_flags)
            std::fprintf(out, "  flags:%s%s%s\n", f.filemark ? " FILEMARK" : "",
                         f.eom ? " EOM" : "", f.ili ? " ILI" : "");
        if (f.has_command_specific)
            std::fprintf(out, "  command-specific information: 0x%0*llX\n", f.descriptor ? 16 : 8,
                         static_cast<unsigned long long>(f.command_specific));
        if (f.has_key_specific) print_key_specific(out, f.key_specific);
    }
    if (library) {
        std::fprintf(out, "  libsgutils2:\n%s", f.library_text.c_str());
        // Ends the library's text with a newline if it has none, so the next record starts on its
        // own line.
        if (!f.library_text.empty() && f.library_text.back() != '\n') std::fprintf(out, "\n");
    }
}

void print_record(FILE* out, size_t number, const uint8_t* bytes, size_t length, bool library) {
    print_record(out, number, decode_record(bytes, length, library), library);
}
