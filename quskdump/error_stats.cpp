// The error table (ERR), the physical drive statistics (PDS) and the system drive
// statistics (SDS).
#include "quskdump.h"

#include <span>

namespace {

// The device grid that each record size carries.
struct GridVariant {
    // The exact input size in bytes that selects this grid. find_variant tests it for equality, so
    // a longer or shorter input does not fall back to a near match.
    int size;
    int channels;
    int targets;
};

// Each size is channels * targets * ERR_ENTRY_SIZE, for example 5 * 7 * 4 = 140, because the
// record is all grid with no head. A row whose size fell short of that product would have its last
// positions printed as zeros.
constexpr GridVariant err_variants[] = {
    {ERR_SIZE, 6, 16},
    {ERR_5x16_SIZE, 5, 16},
    {ERR_5x7_SIZE, 5, 7},
};

// The same grids with 32-byte entries: 6 * 16 * 32 = 3072, 5 * 16 * 32 = 2560 and 5 * 7 * 32 =
// 1120.
constexpr GridVariant pds_variants[] = {
    {PDS_SIZE, 6, 16},
    {PDS_5x16_SIZE, 5, 16},
    {PDS_5x7_SIZE, 5, 7},
};

// Returns a pointer into the caller's table, so the table must outlive its use; both tables here
// are static. A size without a row gives nullptr, which the caller must test.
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
// These 29 bytes run from offset 3 up to 32, where the first drive entry starts.
constexpr size_t SDS_MS_RSVD = 3; // u8[29]
constexpr size_t SDS_MS_RSVD_COUNT = 29;
constexpr size_t SDS_MS_RSVD_BREAK = 16; // the line breaks after this byte's value
constexpr size_t SDS_DRIVES = 32;        // 8 drive entries
constexpr size_t SDS_DRIVE_SIZE = 32;
// Eight entries of 32 bytes after the 32-byte head make 32 + 8 * 32 = 288, which is SDS_SIZE.
constexpr int SDS_DRIVE_COUNT = 8;

// SDS drive entry.
constexpr size_t SD_READS = 0;       // u32
constexpr size_t SD_READ_SECS = 4;   // u32
constexpr size_t SD_WRITES = 8;      // u32
constexpr size_t SD_WRITE_SECS = 12; // u32
constexpr size_t SD_READ_HITS = 16;  // u32
constexpr size_t SD_RSVD = 20;       // u32[3]

// The cast gives printf the unsigned int that %x expects.
unsigned u32(ByteView v, size_t off) {
    return unsigned(get_le32(v, off));
}

} // namespace

void dump_err(const DumpInput& input, const DumpSettings& /*settings*/) {
    const GridVariant* v = find_variant(err_variants, input.size);
    if (v == nullptr) wrong_size(input.size);
    print_err(standard_out(), sub_view(input_view(input), 0, size_t(v->size)), v->channels,
              v->targets);
}

void dump_pds(const DumpInput& input, const DumpSettings& /*settings*/) {
    const GridVariant* v = find_variant(pds_variants, input.size);
    if (v == nullptr) wrong_size(input.size);
    print_pds(standard_out(), sub_view(input_view(input), 0, size_t(v->size)), v->channels,
              v->targets);
}

void dump_sds(const DumpInput& input, const DumpSettings& /*settings*/) {
    // One size only, yet refused with the message of the records that have several.
    if (input.size != SDS_SIZE) wrong_size(input.size);
    print_sds(standard_out(), sub_view(input_view(input), 0, SDS_SIZE));
}

void print_err(DumpOut out, ByteView err, int channels, int targets) {
    out_record(out, "ERR", "ERR - Error Table\n");
    out_list(out, "devices");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const ByteView e =
                sub_view(err, size_t(c * targets + t) * ERR_ENTRY_SIZE, ERR_ENTRY_SIZE);
            out_item(out);
            out_num(out, "channel", c, " %x:", unsigned(c));
            out_num(out, "target", t, "%x", unsigned(t));
            out_num(out, "pari", get_u8(e, ERR_PARI), " pari=%02x ", get_u8(e, ERR_PARI));
            out_num(out, "soft", get_u8(e, ERR_SOFT), "soft=%02x ", get_u8(e, ERR_SOFT));
            out_num(out, "hard", get_u8(e, ERR_HARD), "hard=%02x ", get_u8(e, ERR_HARD));
            out_num(out, "misc", get_u8(e, ERR_MISC), "misc=%02x\n", get_u8(e, ERR_MISC));
            out_end(out);
        }
    }
    out_end(out);
}

void print_pds(DumpOut out, ByteView pds, int channels, int targets) {
    out_record(out, "PDS", "PDS - Physical Drive Statistics\n");
    out_list(out, "devices");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const ByteView e =
                sub_view(pds, size_t(c * targets + t) * PDS_ENTRY_SIZE, PDS_ENTRY_SIZE);
            out_item(out);
            out_num(out, "channel", c, " %x:", unsigned(c));
            out_num(out, "target", t, "%x", unsigned(t));
            out_num(out, "rds", u32(e, PDS_RDS), " rds=%08x ", u32(e, PDS_RDS));
            out_num(out, "rdsecs", u32(e, PDS_RDSECS), "rdsecs=%08x ", u32(e, PDS_RDSECS));
            out_num(out, "wts", u32(e, PDS_WTS), "wts=%08x ", u32(e, PDS_WTS));
            out_num(out, "wtsecs", u32(e, PDS_WTSECS), "wtsecs=%08x ", u32(e, PDS_WTSECS));
            out_text(out, "rsvd=");
            out_list(out, "rsvd");
            for (size_t k = 0; k < 4; ++k)
                out_num(out, "rsvd", u32(e, PDS_RSVD + 4 * k), k < 3 ? "%x " : "%x\n",
                        u32(e, PDS_RSVD + 4 * k));
            out_end(out);
            out_end(out);
        }
    }
    out_end(out);
}

void print_sds(DumpOut out, ByteView sds) {
    out_record(out, "SDS", "SDS - System Drive Statistics\n");
    out_num(out, "etime", get_le16(sds, SDS_ETIME), "etime=%04x\n", get_le16(sds, SDS_ETIME));
    out_num(out, "perrs", get_u8(sds, SDS_PERRS), "perrs=%02x\n", get_u8(sds, SDS_PERRS));

    out_text(out, "ms rsvd: ");
    out_list(out, "ms rsvd");
    for (size_t i = 0; i < SDS_MS_RSVD_COUNT; ++i) {
        const unsigned v = get_u8(sds, SDS_MS_RSVD + i);
        out_num(out, "ms rsvd", v, "%2x ", v);
        if (i == SDS_MS_RSVD_BREAK) out_text(out, "\n         ");
    }
    out_end(out);
    out_text(out, "\n");

    out_text(out, "sd   reads      read_secs  writes     write_secs read_hits  rsvd ...\n");
    out_list(out, "drives");
    for (int i = 0; i < SDS_DRIVE_COUNT; ++i) {
        const ByteView d = sub_view(sds, SDS_DRIVES + size_t(i) * SDS_DRIVE_SIZE, SDS_DRIVE_SIZE);
        out_item(out);
        out_num(out, "sd", i, "%2x   ", unsigned(i));
        out_num(out, "reads", u32(d, SD_READS), "%08x   ", u32(d, SD_READS));
        out_num(out, "read_secs", u32(d, SD_READ_SECS), "%08x   ", u32(d, SD_READ_SECS));
        out_num(out, "writes", u32(d, SD_WRITES), "%08x   ", u32(d, SD_WRITES));
        out_num(out, "write_secs", u32(d, SD_WRITE_SECS), "%08x   ", u32(d, SD_WRITE_SECS));
        out_num(out, "read_hits", u32(d, SD_READ_HITS), "%08x   ", u32(d, SD_READ_HITS));
        out_list(out, "rsvd");
        for (size_t k = 0; k < 3; ++k)
            out_num(out, "rsvd", u32(d, SD_RSVD + 4 * k), k < 2 ? "%x " : "%x",
                    u32(d, SD_RSVD + 4 * k));
        out_end(out);
        out_text(out, "\n");
        out_end(out);
    }
    out_end(out);
}
