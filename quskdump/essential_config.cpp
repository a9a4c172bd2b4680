// The essential configuration information (ECI): a short head, the states of the eight
// LUNs and the states of every device position on the channels.
#include "quskdump.h"

#include <span>

namespace {

// The device grid that each record size carries.
struct GridVariant {
    // The whole record size, including the 44 bytes that come before the device grid.
    int size;
    int channels;
    int targets;
};

// Each size is PD_STATE plus four bytes per position: 44 + 6 * 16 * 4 = 428, 44 + 5 * 16 * 4 = 364
// and 44 + 5 * 7 * 4 = 184.
constexpr GridVariant eci_variants[] = {
    {ECI_SIZE, 6, 16},
    {ECI_5x16_SIZE, 5, 16},
    {ECI_5x7_SIZE, 5, 7},
};

// Record layout.
constexpr size_t MAX_LUN = 0;       // u8
constexpr size_t NCHNS = 1;         // u8
constexpr size_t MAX_TGT = 2;       // u8
constexpr size_t ECIFILL0 = 3;      // u8
constexpr size_t CONFIG_ID = 4;     // u32, NU
constexpr size_t CONFIG_SEQ_NO = 8; // u16, NU
constexpr size_t ECIFILL1 = 10;     // u8[2]
constexpr size_t LUN_STATE = 12;    // 8 LUN state entries
// Follows directly on the LUN entries, since 12 + 8 * 4 = 44.
constexpr size_t PD_STATE = 44;     // the device grid of device state entries
constexpr size_t STATE_ENTRY_SIZE = 4;
constexpr int LUN_COUNT = 8;

// Bytes of a LUN or device state entry.
constexpr size_t STATE_CFG = 0;
// LUN and device entries share these four byte offsets, but the bits inside the bytes differ
// between the two, so each kind has its own print function.
constexpr size_t STATE_ENH = 1;
constexpr size_t STATE_MOD1 = 2;
constexpr size_t STATE_MOD2 = 3;

// One value and its printed text. The texts end in a blank and the formats add another, so two
// blanks follow a state name.
struct StateName {
    unsigned value;
    const char* name;
};

constexpr StateName lun_cfg_states[] = {
    {0x03, "ONLINE "},
    {0x04, "CRITICAL "},
    {0xFF, "OFFLINE "},
};

// The low nibble of lun_state_enh.
constexpr StateName lun_enh_states[] = {
    {0x0, "UNCONFIGD "},
    {0x3, "ONLINE "},
    {0x4, "CRITICAL "},
    {0xF, "OFFLINE "},
};

// These are matched against the whole byte, and 0x00 has a name here, whereas lun_cfg_states has
// none for it.
constexpr StateName pd_cfg_states[] = {
    {0x00, "DEAD "},   {0x01, "OFFLINE_int "}, {0x02, "REBUILD "},
    {0x03, "ONLINE "}, {0x10, "STANDBY "},     {0xFF, "OFFLINE "},
};

// Searches in table order and returns a string literal, so the result needs no freeing. A value
// without a row gives a fixed text instead of null, which lets callers pass the result straight to
// %s.
const char* state_name(std::span<const StateName> table, unsigned value) {
    for (const StateName& s : table)
        if (s.value == value) return s.name;
    return "unknown_state ";
}

// Needs an exact size; nullptr tells dump_eci that the input is not one of the three forms.
const GridVariant* find_variant(int size) {
    for (const GridVariant& v : eci_variants)
        if (v.size == size) return &v;
    return nullptr;
}

void print_lun_state(DumpOut out, int lun, ByteView entry) {
    const unsigned cfg = get_u8(entry, STATE_CFG);
    const unsigned enh = get_u8(entry, STATE_ENH);
    const unsigned mod1 = get_u8(entry, STATE_MOD1);
    const unsigned mod2 = get_u8(entry, STATE_MOD2);

    out_item(out);
    out_num(out, "lun", lun, "%s", "");
    out_num(out, "lun_state_cfg", cfg, "lun_state[%x].lun_state_cfg  = %02x ", unsigned(lun), cfg);
    out_text(out, "%s ", state_name(lun_cfg_states, cfg));
    out_text(out, "\n");

    out_num(out, "lun_state_enh", enh, "lun_state[%x].lun_state_enh  = %02x ", unsigned(lun), enh);
    out_flag(out, "CFG", (enh >> 7 & 1u) != 0, "%cCFG ", flag_char(enh, 7));
    out_flag(out, "DEL", (enh >> 6 & 1u) != 0, "%cDEL ", flag_char(enh, 6));
    out_text(out, "%s ", state_name(lun_enh_states, enh & 0x0F));
    out_text(out, "\n");

    out_num(out, "lun_state_mod1", mod1, "lun_state[%x].lun_state_mod1 = %02x ", unsigned(lun),
            mod1);
    out_flag(out, "INITON", (mod1 >> 5 & 1u) != 0, "%cINITON ", flag_char(mod1, 5));
    out_flag(out, "CHEKON", (mod1 >> 4 & 1u) != 0, "%cCHEKON ", flag_char(mod1, 4));
    out_text(out, "\n");

    out_num(out, "lun_state_mod2", mod2, "lun_state[%x].lun_state_mod2 = %02x ", unsigned(lun),
            mod2);
    out_flag(out, "INITOK", (mod2 >> 1 & 1u) != 0, "%cINITOK ", flag_char(mod2, 1));
    out_flag(out, "CHEKFL", (mod2 >> 4 & 1u) != 0, "%cCHEKFL ", flag_char(mod2, 4));
    out_flag(out, "INITFL", (mod2 >> 5 & 1u) != 0, "%cINITFL ", flag_char(mod2, 5));
    out_text(out, "\n");
    out_end(out);
}

void print_pd_state(DumpOut out, int channel, int target, ByteView entry) {
    const unsigned c = unsigned(channel);
    const unsigned t = unsigned(target);
    const unsigned cfg = get_u8(entry, STATE_CFG);
    const unsigned enh = get_u8(entry, STATE_ENH);
    const unsigned mod1 = get_u8(entry, STATE_MOD1);
    const unsigned mod2 = get_u8(entry, STATE_MOD2);
    // pd_state_enh has no names of its own: both lines name the state of pd_state_cfg.
    const char* name = state_name(pd_cfg_states, cfg);

    out_item(out);
    out_num(out, "channel", channel, "%s", "");
    out_num(out, "target", target, "%s", "");
    out_num(out, "pd_state_cfg", cfg, "pd_state[%x][%x].pd_state_cfg  = %02x ", c, t, cfg);
    out_text(out, "%s ", name);
    out_text(out, "\n");

    out_num(out, "pd_state_enh", enh, "pd_state[%x][%x].pd_state_enh  = %02x ", c, t, enh);
    out_text(out, "%s ", name);
    out_text(out, "\n");

    out_num(out, "pd_state_mod1", mod1, "pd_state[%x][%x].pd_state_mod1 = %02x ", c, t, mod1);
    out_flag(out, "ERROR", (mod1 >> 7 & 1u) != 0, "%cERROR ", flag_char(mod1, 7));
    out_flag(out, "CONN", (mod1 >> 6 & 1u) != 0, "%cCONN ", flag_char(mod1, 6));
    out_flag(out, "SBYON", (mod1 >> 2 & 1u) != 0, "%cSBYON ", flag_char(mod1, 2));
    out_flag(out, "BGRBLDON", (mod1 >> 1 & 1u) != 0, "%cBGRBLDON ", flag_char(mod1, 1));
    out_flag(out, "RBLDON", (mod1 >> 0 & 1u) != 0, "%cRBLDON ", flag_char(mod1, 0));
    out_text(out, "\n");

    out_num(out, "pd_state_mod2", mod2, "pd_state[%x][%x].pd_state_mod2 = %02x ", c, t, mod2);
    out_flag(out, "FAILED", (mod2 >> 3 & 1u) != 0, "%cFAILED ", flag_char(mod2, 3));
    out_flag(out, "SBYFL", (mod2 >> 2 & 1u) != 0, "%cSBYFL ", flag_char(mod2, 2));
    out_flag(out, "BGRBLDFL", (mod2 >> 1 & 1u) != 0, "%cBGRBLDFL ", flag_char(mod2, 1));
    out_flag(out, "RBLDFL", (mod2 >> 0 & 1u) != 0, "%cRBLDFL ", flag_char(mod2, 0));
    out_text(out, "\n");
    out_end(out);
}

} // namespace

void dump_eci(const DumpInput& input, const DumpSettings& settings) {
    const GridVariant* v = find_variant(input.size);
    if (v == nullptr) wrong_size(input.size);
    print_eci(standard_out(), sub_view(input_view(input), 0, size_t(v->size)), v->channels,
              v->targets, settings.raw);
}

void print_eci(DumpOut out, ByteView eci, int channels, int targets, bool raw) {

    out_record(out, "ECI", "ECI - Essential Configuration Information\n");
    out_num(out, "max_lun", get_u8(eci, MAX_LUN), "max_lun       =%02x %3d.\n",
            get_u8(eci, MAX_LUN), int(get_u8(eci, MAX_LUN)));
    out_num(out, "nchns", get_u8(eci, NCHNS), "nchns         =%02x %3d.\n", get_u8(eci, NCHNS),
            int(get_u8(eci, NCHNS)));
    out_num(out, "max_tgt", get_u8(eci, MAX_TGT), "max_tgt       =%02x %3d.\n",
            get_u8(eci, MAX_TGT), int(get_u8(eci, MAX_TGT)));
    if (raw) {
        out_num(out, "ecifill0", get_u8(eci, ECIFILL0), "ecifill0      =%02x\n",
                get_u8(eci, ECIFILL0));
        out_num(out, "config_id", unsigned(get_le32(eci, CONFIG_ID)), "config_id     =%08x NU\n",
                unsigned(get_le32(eci, CONFIG_ID)));
        out_num(out, "config_seq_no", get_le16(eci, CONFIG_SEQ_NO), "config_seq_no =%04x NU\n",
                get_le16(eci, CONFIG_SEQ_NO));
        out_text(out, "ecifill1[2]   =");
        out_list(out, "ecifill1");
        out_num(out, "ecifill1", get_u8(eci, ECIFILL1), "%02x ", get_u8(eci, ECIFILL1));
        out_num(out, "ecifill1", get_u8(eci, ECIFILL1 + 1), "%02x\n", get_u8(eci, ECIFILL1 + 1));
        out_end(out);
    }

    out_list(out, "lun_state");
    for (int lun = 0; lun < LUN_COUNT; ++lun) {
        const ByteView entry =
            sub_view(eci, LUN_STATE + size_t(lun) * STATE_ENTRY_SIZE, STATE_ENTRY_SIZE);
        if (get_le32(entry, 0) == 0 && !raw) continue;
        print_lun_state(out, lun, entry);
    }
    out_end(out);

    out_list(out, "pd_state");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const size_t off = PD_STATE + size_t(c * targets + t) * STATE_ENTRY_SIZE;
            const ByteView entry = sub_view(eci, off, STATE_ENTRY_SIZE);
            if (get_le32(entry, 0) == 0 && !raw) continue;
            print_pd_state(out, c, t, entry);
        }
    }
    out_end(out);
}
