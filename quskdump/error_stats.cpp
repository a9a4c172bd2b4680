// The error table (ERR), the physical drive statistics (PDS) and the system drive
// statistics (SDS).
#include "quskdump.h"

#include <span>

namespace {

// The device grid that each record size carries.
struct GridVariant {
    int size;
    int channels;
    int targets;
};

constexpr GridVariant err_variants[] = {
    {ERR_SIZE, 6, 16},
    {ERR_5x16_SIZE, 5, 16},
    {ERR_5x7_SIZE, 5, 7},
};

constexpr GridVariant pds_variants[] = {
    {PDS_SIZE, 6, 16},
    {PDS_5x16_SIZE, 5, 16},
    {PDS_5x7_SIZE, 5, 7},
};

const GridVariant* find_variant(std::span<const GridVariant> table, int size) {
    for (const GridVariant& v : table)
        if (v.size == size) return &v;
    return nullptr;
}

// ERR entry, one per device position.
constexpr size_t ERR_ENTRY_SIZE = 4;
constexpr size_t ERR_PARI = 0; // u8
constexpr size_t ERR_SOFT = 1; // u8
constexpr size_t ERR_HARD = 2; // u8
constexpr size_t ERR_MISC = 3; // u8

// PDS entry, one per device position.
constexpr size_t PDS_ENTRY_SIZE = 32;
constexpr size_t PDS_RDS = 0;     // u32
constexpr size_t PDS_RDSECS = 4;  // u32
constexpr size_t PDS_WTS = 8;     // u32
constexpr size_t PDS_WTSECS = 12; // u32
constexpr size_t PDS_RSVD = 16;   // u32[4]

// SDS record.
constexpr size_t SDS_ETIME = 0;   // u16
constexpr size_t SDS_PERRS = 2;   // u8
constexpr size_t SDS_MS_RSVD = 3; // u8[29]
constexpr size_t SDS_MS_RSVD_COUNT = 29;
constexpr size_t SDS_MS_RSVD_BREAK = 16; // the line breaks after this byte's value
constexpr size_t SDS_DRIVES = 32;        // 8 drive entries
constexpr size_t SDS_DRIVE_SIZE = 32;
constexpr int SDS_DRIVE_COUNT = 8;

// SDS drive entry.
constexpr size_t SD_READS = 0;       // u32
constexpr size_t SD_READ_SECS = 4;   // u32
constexpr size_t SD_WRITES = 8;      // u32
constexpr size_t SD_WRITE_SECS = 12; // u32
constexpr size_t SD_READ_HITS = 16;  // u32
constexpr size_t SD_RSVD = 20;       // u32[3]

unsigned u32(ByteView v, size_t off) {
    return unsigned(get_le32(v, off));
}

} // namespace

void dump_err(const DumpInput& input, const DumpSettings& /*settings*/) {
    const GridVariant* v = find_variant(err_variants, input.size);
    if (v == nullptr) wrong_size(input.size);
    print_err(stdout, sub_view(input_view(input), 0, size_t(v->size)), v->channels, v->targets);
}

void dump_pds(const DumpInput& input, const DumpSettings& /*settings*/) {
    const GridVariant* v = find_variant(pds_variants, input.size);
    if (v == nullptr) wrong_size(input.size);
    print_pds(stdout, sub_view(input_view(input), 0, size_t(v->size)), v->channels, v->targets);
}

void dump_sds(const DumpInput& input, const DumpSettings& /*settings*/) {
    // One size only, yet refused with the message of the records that have several.
    if (input.size != SDS_SIZE) wrong_size(input.size);
    print_sds(stdout, sub_view(input_view(input), 0, SDS_SIZE));
}

void print_err(FILE* out, ByteView err, int channels, int targets) {
    std::fprintf(out, "ERR - Error Table\n");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const ByteView e =
                sub_view(err, size_t(c * targets + t) * ERR_ENTRY_SIZE, ERR_ENTRY_SIZE);
            std::fprintf(out, " %x:%x pari=%02x ", unsigned(c), unsigned(t), get_u8(e, ERR_PARI));
            std::fprintf(out, "soft=%02x ", get_u8(e, ERR_SOFT));
            std::fprintf(out, "hard=%02x ", get_u8(e, ERR_HARD));
            std::fprintf(out, "misc=%02x\n", get_u8(e, ERR_MISC));
        }
    }
}

void print_pds(FILE* out, ByteView pds, int channels, int targets) {
    std::fprintf(out, "PDS - Physical Drive Statistics\n");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const ByteView e =
                sub_view(pds, size_t(c * targets + t) * PDS_ENTRY_SIZE, PDS_ENTRY_SIZE);
            std::fprintf(out, " %x:%x rds=%08x ", unsigned(c), unsigned(t), u32(e, PDS_RDS));
            std::fprintf(out, "rdsecs=%08x ", u32(e, PDS_RDSECS));
            std::fprintf(out, "wts=%08x ", u32(e, PDS_WTS));
            std::fprintf(out, "wtsecs=%08x ", u32(e, PDS_WTSECS));
            std::fprintf(out, "rsvd=%x %x %x %x\n", u32(e, PDS_RSVD), u32(e, PDS_RSVD + 4),
                         u32(e, PDS_RSVD + 8), u32(e, PDS_RSVD + 12));
        }
    }
}

void print_sds(FILE* out, ByteView sds) {
    std::fprintf(out, "SDS - System Drive Statistics\n");
    std::fprintf(out, "etime=%04x\n", get_le16(sds, SDS_ETIME));
    std::fprintf(out, "perrs=%02x\n", get_u8(sds, SDS_PERRS));

    std::fprintf(out, "ms rsvd: ");
    for (size_t i = 0; i < SDS_MS_RSVD_COUNT; ++i) {
        std::fprintf(out, "%2x ", get_u8(sds, SDS_MS_RSVD + i));
        if (i == SDS_MS_RSVD_BREAK) std::fprintf(out, "\n         ");
    }
    std::fprintf(out, "\n");

    std::fprintf(out, "sd   reads      read_secs  writes     write_secs read_hits  rsvd ...\n");
    for (int i = 0; i < SDS_DRIVE_COUNT; ++i) {
        const ByteView d = sub_view(sds, SDS_DRIVES + size_t(i) * SDS_DRIVE_SIZE, SDS_DRIVE_SIZE);
        std::fprintf(out, "%2x   ", unsigned(i));
        std::fprintf(out, "%08x   ", u32(d, SD_READS));
        std::fprintf(out, "%08x   ", u32(d, SD_READ_SECS));
        std::fprintf(out, "%08x   ", u32(d, SD_WRITES));
        std::fprintf(out, "%08x   ", u32(d, SD_WRITE_SECS));
        std::fprintf(out, "%08x   ", u32(d, SD_READ_HITS));
        std::fprintf(out, "%x %x %x", u32(d, SD_RSVD), u32(d, SD_RSVD + 4), u32(d, SD_RSVD + 8));
        std::fprintf(out, "\n");
    }
}
