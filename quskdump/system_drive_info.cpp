// The system drive information (SDI): one line per system drive with its size, state,
// RAID level and write mode, vd byte and affinity.
#include "quskdump.h"

namespace {

constexpr int SDI_DRIVE_COUNT = 8;
constexpr size_t SDI_ENTRY_SIZE = 8;

// SDI entry.
constexpr size_t SDI_BLOCKS = 0; // u32, size in 512-byte blocks
constexpr size_t SDI_STATE = 4;  // u8
constexpr size_t SDI_RAID = 5;   // u8, bits 0-2 RAID level, bit 7 write mode
constexpr size_t SDI_VD = 6;     // u8
constexpr size_t SDI_LAFF = 7;   // u8, affinity

// A size of all ones ends the list.
constexpr uint32_t SDI_END_OF_LIST = 0xFFFFFFFF;

const char* sdi_state_name(unsigned state) {
    switch (state) {
    case 0xFF:
        return "OFFL";
    case 0x03:
        return "ONLI";
    case 0x04:
        return "CRIT";
    default:
        return "unkn";
    }
}

// The name of an affinity bit when it is set, else an empty string.
const char* laff_name(unsigned laff, unsigned bit, const char* name) {
    return (laff >> bit & 1u) ? name : "";
}

} // namespace

void dump_sdi(const DumpInput& input, const DumpSettings& settings) {
    if (input.size != SDI_SIZE) wrong_size_expected(input.size, SDI_SIZE);
    print_sdi(standard_out(), sub_view(input_view(input), 0, SDI_SIZE), settings.raw);
}

void print_sdi(DumpOut out, ByteView sdi, bool raw) {
    out_record(out, "SDI", "SDI - System Drive Information (use -c2 to dump config2)\n");
    out_list(out, "drives");
    for (int i = 0; i < SDI_DRIVE_COUNT; ++i) {
        const ByteView e = sub_view(sdi, size_t(i) * SDI_ENTRY_SIZE, SDI_ENTRY_SIZE);
        const uint32_t blocks = get_le32(e, SDI_BLOCKS);
        if (blocks == SDI_END_OF_LIST && !raw) break;
        const unsigned state = get_u8(e, SDI_STATE);
        const unsigned raid = get_u8(e, SDI_RAID);
        const unsigned laff = get_u8(e, SDI_LAFF);

        out_item(out);
        out_num(out, "SD", i, "SD%x: ", unsigned(i));
        out_num(out, "size", unsigned(blocks), "size=%08x %4dMB ", unsigned(blocks),
                int(blocks >> 11));
        out_text(out, "%s", sdi_state_name(state));
        out_num(out, "state", state, "(%02x) ", state);
        out_num(out, "raid_level", raid & 0x07, "R%d", int(raid & 0x07));
        out_str(out, "write_mode", (raid & 0x80) ? "B" : "T", "/W%c", (raid & 0x80) ? 'B' : 'T');
        out_num(out, "raid", raid, "(%02x) ", raid);
        out_num(out, "vd", get_u8(e, SDI_VD), "vd=%02x ", get_u8(e, SDI_VD));
        if (laff & 0x0F)
            out_text(out, "laff=%s %s %s %s", laff_name(laff, 3, "c0p0"),
                     laff_name(laff, 2, "c0p1"), laff_name(laff, 1, "c1p0"),
                     laff_name(laff, 0, "c1p1"));
        else
            out_text(out, "laff=none");
        out_num(out, "laff", laff, "(%02x)", laff);
        out_text(out, "\n");
        out_end(out);
    }
    out_end(out);
}
