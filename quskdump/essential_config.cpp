// The essential configuration information (ECI): a short head, the states of the eight
// LUNs and the states of every device position on the channels.
#include "quskdump.h"

#include <span>

namespace {

// The device grid that each record size carries.
struct GridVariant {
    int size;
    int channels;
    int targets;
};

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
constexpr size_t PD_STATE = 44;     // the device grid of device state entries
constexpr size_t STATE_ENTRY_SIZE = 4;
constexpr int LUN_COUNT = 8;

// Bytes of a LUN or device state entry.
constexpr size_t STATE_CFG = 0;
constexpr size_t STATE_ENH = 1;
constexpr size_t STATE_MOD1 = 2;
constexpr size_t STATE_MOD2 = 3;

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

constexpr StateName pd_cfg_states[] = {
    {0x00, "DEAD "},   {0x01, "OFFLINE_int "}, {0x02, "REBUILD "},
    {0x03, "ONLINE "}, {0x10, "STANDBY "},     {0xFF, "OFFLINE "},
};

const char* state_name(std::span<const StateName> table, unsigned value) {
    for (const StateName& s : table)
        if (s.value == value) return s.name;
    return "unknown_state ";
}

const GridVariant* find_variant(int size) {
    for (const GridVariant& v : eci_variants)
        if (v.size == size) return &v;
    return nullptr;
}

void print_lun_state(FILE* out, int lun, ByteView entry) {
    const unsigned cfg = get_u8(entry, STATE_CFG);
    const unsigned enh = get_u8(entry, STATE_ENH);
    const unsigned mod1 = get_u8(entry, STATE_MOD1);
    const unsigned mod2 = get_u8(entry, STATE_MOD2);

    std::fprintf(out, "lun_state[%x].lun_state_cfg  = %02x ", unsigned(lun), cfg);
    std::fprintf(out, "%s ", state_name(lun_cfg_states, cfg));
    std::fprintf(out, "\n");

    std::fprintf(out, "lun_state[%x].lun_state_enh  = %02x ", unsigned(lun), enh);
    std::fprintf(out, "%cCFG ", flag_char(enh, 7));
    std::fprintf(out, "%cDEL ", flag_char(enh, 6));
    std::fprintf(out, "%s ", state_name(lun_enh_states, enh & 0x0F));
    std::fprintf(out, "\n");

    std::fprintf(out, "lun_state[%x].lun_state_mod1 = %02x ", unsigned(lun), mod1);
    std::fprintf(out, "%cINITON ", flag_char(mod1, 5));
    std::fprintf(out, "%cCHEKON ", flag_char(mod1, 4));
    std::fprintf(out, "\n");

    std::fprintf(out, "lun_state[%x].lun_state_mod2 = %02x ", unsigned(lun), mod2);
    std::fprintf(out, "%cINITOK ", flag_char(mod2, 1));
    std::fprintf(out, "%cCHEKFL ", flag_char(mod2, 4));
    std::fprintf(out, "%cINITFL ", flag_char(mod2, 5));
    std::fprintf(out, "\n");
}

void print_pd_state(FILE* out, int channel, int target, ByteView entry) {
    const unsigned c = unsigned(channel);
    const unsigned t = unsigned(target);
    const unsigned cfg = get_u8(entry, STATE_CFG);
    const unsigned enh = get_u8(entry, STATE_ENH);
    const unsigned mod1 = get_u8(entry, STATE_MOD1);
    const unsigned mod2 = get_u8(entry, STATE_MOD2);
    // pd_state_enh has no names of its own: both lines name the state of pd_state_cfg.
    const char* name = state_name(pd_cfg_states, cfg);

    std::fprintf(out, "pd_state[%x][%x].pd_state_cfg  = %02x ", c, t, cfg);
    std::fprintf(out, "%s ", name);
    std::fprintf(out, "\n");

    std::fprintf(out, "pd_state[%x][%x].pd_state_enh  = %02x ", c, t, enh);
    std::fprintf(out, "%s ", name);
    std::fprintf(out, "\n");

    std::fprintf(out, "pd_state[%x][%x].pd_state_mod1 = %02x ", c, t, mod1);
    std::fprintf(out, "%cERROR ", flag_char(mod1, 7));
    std::fprintf(out, "%cCONN ", flag_char(mod1, 6));
    std::fprintf(out, "%cSBYON ", flag_char(mod1, 2));
    std::fprintf(out, "%cBGRBLDON ", flag_char(mod1, 1));
    std::fprintf(out, "%cRBLDON ", flag_char(mod1, 0));
    std::fprintf(out, "\n");

    std::fprintf(out, "pd_state[%x][%x].pd_state_mod2 = %02x ", c, t, mod2);
    std::fprintf(out, "%cFAILED ", flag_char(mod2, 3));
    std::fprintf(out, "%cSBYFL ", flag_char(mod2, 2));
    std::fprintf(out, "%cBGRBLDFL ", flag_char(mod2, 1));
    std::fprintf(out, "%cRBLDFL ", flag_char(mod2, 0));
    std::fprintf(out, "\n");
}

} // namespace

void dump_eci(const DumpInput& input, const DumpSettings& settings) {
    const GridVariant* v = find_variant(input.size);
    if (v == nullptr) wrong_size(input.size);
    print_eci(stdout, sub_view(input_view(input), 0, size_t(v->size)), v->channels, v->targets,
              settings.raw);
}

void print_eci(FILE* out, ByteView eci, int channels, int targets, bool raw) {

    std::fprintf(out, "ECI - Essential Configuration Information\n");
    std::fprintf(out, "max_lun       =%02x %3d.\n", get_u8(eci, MAX_LUN),
                 int(get_u8(eci, MAX_LUN)));
    std::fprintf(out, "nchns         =%02x %3d.\n", get_u8(eci, NCHNS), int(get_u8(eci, NCHNS)));
    std::fprintf(out, "max_tgt       =%02x %3d.\n", get_u8(eci, MAX_TGT),
                 int(get_u8(eci, MAX_TGT)));
    if (raw) {
        std::fprintf(out, "ecifill0      =%02x\n", get_u8(eci, ECIFILL0));
        std::fprintf(out, "config_id     =%08x NU\n", unsigned(get_le32(eci, CONFIG_ID)));
        std::fprintf(out, "config_seq_no =%04x NU\n", get_le16(eci, CONFIG_SEQ_NO));
        std::fprintf(out, "ecifill1[2]   =%02x %02x\n", get_u8(eci, ECIFILL1),
                     get_u8(eci, ECIFILL1 + 1));
    }

    for (int lun = 0; lun < LUN_COUNT; ++lun) {
        const ByteView entry =
            sub_view(eci, LUN_STATE + size_t(lun) * STATE_ENTRY_SIZE, STATE_ENTRY_SIZE);
        if (get_le32(entry, 0) == 0 && !raw) continue;
        print_lun_state(out, lun, entry);
    }

    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            const size_t off = PD_STATE + size_t(c * targets + t) * STATE_ENTRY_SIZE;
            const ByteView entry = sub_view(eci, off, STATE_ENTRY_SIZE);
            if (get_le32(entry, 0) == 0 && !raw) continue;
            print_pd_state(out, c, t, entry);
        }
    }
}
