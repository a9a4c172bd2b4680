// The physical device entries (P_D_E): one 12-byte entry per channel and target of the
// device grid, and the death code table that names why a device went dead.
#include "quskdump.h"

#include <cstring>
#include <iterator>

namespace {

// P_D_E entry.
constexpr size_t PDE_PRES = 0;
constexpr size_t PDE_TYPE = 1;
constexpr size_t PDE_CFGSTAT = 2;
constexpr size_t PDE_STAT = 3;
constexpr size_t PDE_DEATH = 4;
constexpr size_t PDE_PER = 5;
constexpr size_t PDE_OFF = 6;
constexpr size_t PDE_ERRCNT = 7;
// Four bytes read little-endian, filling bytes 8 to 11 of the entry; the eight fields before it
// take one byte each.
constexpr size_t PDE_SIZE = 8; // blocks of 512 bytes

struct DeathCode {
    unsigned code;
    const char* name;
};

// The death code table, by exact code. Names carry the "ERR_" prefix, which the dump drops.
constexpr DeathCode death_codes[] = {
    {0x00, "ERR_NONE"},           {0x01, "ERR_WR_REC_01"},      {0x02, "ERR_WR_REC_02"},
    {0x03, "ERR_WR_REC_03"},      {0x04, "ERR_WR_REC_04"},      {0x05, "ERR_WR_REC_05"},
    {0x06, "ERR_WR_REC_06"},      {0x07, "ERR_WR_REC_07"},      {0x08, "ERR_WR_REC_08"},
    {0x09, "ERR_WR_REC_09"},      {0x0a, "ERR_WR_REC_10"},      {0x0b, "ERR_WR_REC_11"},
    {0x0c, "ERR_WR_REC_12"},      {0x0d, "ERR_WR_REC_13"},      {0x0e, "ERR_WR_REC_14"},
    {0x0f, "ERR_WR_REC_15"},      {0x10, "ERR_WR_REC_16"},      {0x11, "ERR_WR_REC_17"},
    {0x12, "ERR_WR_REC_18"},      {0x13, "ERR_WR_REC_19"},      {0x20, "ERR_ST_DEV_01"},
    {0x21, "ERR_ST_DEV_02"},      {0x22, "ERR_ST_DEV_03"},      {0x23, "ERR_ST_DEV_04"},
    {0x30, "ERR_BUS_RST_01"},     {0x31, "ERR_BUS_RST_02"},     {0x40, "ERR_MAX_BUSY"},
    {0x41, "ERR_DBL_CC"},         {0x42, "ERR_MAX_SEL_TMOUT"},  {0x43, "ERR_CC_DEFERRED"},
    {0x44, "ERR_MAX_PERR"},       {0x45, "ERR_MAX_RES_CNFLCT"}, {0x46, "ERR_MAX_CC_UATN"},
    {0x47, "ERR_MAX_CMD_TMOUT"},  {0x50, "ERR_DEV_STS_01"},     {0x51, "ERR_DEV_STS_02"},
    {0x60, "ERR_RESTART_01"},     {0x61, "ERR_RESTART_02"},     {0x62, "ERR_RESTART_03"},
    {0x63, "ERR_NEW_CFG_FAIL"},   {0x70, "ERR_SCAN_SEL_TMO"},   {0x71, "ERR_SCAN_MAX_CC"},
    {0x72, "ERR_DEVINS_FAIL"},    {0x73, "ERR_DEVINS_OFFLINE"}, {0x74, "ERR_UNCFG_DEV_01"},
    {0x75, "ERR_UNCFG_DEV_02"},   {0x76, "ERR_UNCFG_DEV_03"},   {0x77, "ERR_BAD_COD_ID_01"},
    {0x78, "ERR_BAD_COD_ID_02"},  {0x79, "ERR_DEV_ROAM_DEAD"},  {0x7a, "ERR_DEV_ROAM_FAIL"},
    {0x7b, "ERR_DEV_ROAM_RPLCD"}, {0x80, "ERR_RBLD_OFFLINE"},   {0x81, "ERR_RBLD_TOOSMALL"},
    {0x82, "ERR_RBLD_FAILED"},    {0x83, "ERR_RBLD_TERM"},      {0x84, "ERR_RBLD_OFFLINE_02"},
    {0xa0, "ERR_ASC_NO_SPARE"},
};
// Stops the build when a row is lost or added by accident; a deliberate change to the table must
// change this count too.
static_assert(std::size(death_codes) == 58);

// Runs at compile time. The comparison stops at the first mismatch, so a name shorter than the
// prefix is not read past its terminator.
constexpr bool all_names_prefixed() {
    for (const DeathCode& d : death_codes) {
        const char* n = d.name;
        if (n[0] != 'E' || n[1] != 'R' || n[2] != 'R' || n[3] != '_') return false;
    }
    return true;
}
// death_name skips DEATH_PREFIX characters without looking at them, so a name lacking the prefix
// would lose its own first letters.
static_assert(all_names_prefixed());

constexpr size_t DEATH_PREFIX = 4; // "ERR_"

} // namespace

// The grid is stored channel by channel, with `targets` entries for each. That count is the
// stride, so it must match the record's layout or every channel after the first is read from the
// wrong place.
void print_pd(DumpOut out, ByteView grid, int channels, int targets, bool raw) {
    out_record(out, "PD", "PD - Phys Drives - ");
    out_text(out, "cols=C:T pres type cfgstat stat death per off errcnt size\n");
    out_list(out, "devices");
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            // With 16 targets, channel 2 target 3 is entry 35, at byte 420. An entry beyond the
            // grid comes back empty and its fields read as zero.
            const ByteView entry =
                sub_view(grid, size_t(PDE_ENTRY_SIZE) * size_t(c * targets + t), PDE_ENTRY_SIZE);
            // An absent device still gets a row when its state is nonzero: pres 00 with stat ff is
            // shown, pres 00 with stat 00 is not.
            const bool shown =
                !hide_target(t) && (get_u8(entry, PDE_PRES) != 0 || get_u8(entry, PDE_STAT) != 0);
            // raw overrides the whole filter, hide_target included, so the full grid is printed.
            if (raw || shown) print_pd_row(out, c, t, entry);
        }
    }
    out_end(out);
}

// The calls below run in the order of the column line in print_pd; moving one means changing that
// line as well.
void print_pd_row(DumpOut out, int channel, int target, ByteView entry) {
    const unsigned pres = get_u8(entry, PDE_PRES);
    const unsigned type = get_u8(entry, PDE_TYPE);
    const unsigned cfgstat = get_u8(entry, PDE_CFGSTAT);
    const unsigned stat = get_u8(entry, PDE_STAT);
    const unsigned death = get_u8(entry, PDE_DEATH);
    const unsigned per = get_u8(entry, PDE_PER);
    const unsigned off = get_u8(entry, PDE_OFF);
    const unsigned errcnt = get_u8(entry, PDE_ERRCNT);
    const uint32_t size = get_le32(entry, PDE_SIZE);
    out_item(out);
    out_num(out, "channel", channel, "%x:", unsigned(channel));
    out_num(out, "target", target, "%x ", unsigned(target));
    out_num(out, "pres", pres, "%02x/%s ", pres, pres != 0 ? "Prs" : "Abs");
    out_num(out, "type", type, "%02x ", type);
    out_num(out, "cfgstat", cfgstat, "%02x ", cfgstat);
    // The FieldText temporary lives until the end of this statement, so its c_str() is good for
    // the call but must not be kept. Ten columns just fit "02/REBUILD".
    out_num(out, "stat", stat, "%-10s ", pd_state_name(stat).c_str());
    // The longest table entry, "84/RBLD_OFFLINE_02", is exactly 18 characters; a longer name would
    // be cut here.
    out_num(out, "death", death, "%-18.18s ", death_name(death).c_str());
    out_num(out, "per", per, "%02x ", per);
    out_num(out, "off", off, "%02x ", off);
    out_num(out, "errcnt", errcnt, "%02x ", errcnt);
    out_num(out, "size", size, "%08x", size);
    if (size != 0) {
        out_text(out, ",%d.", int32_t(size));
        // 2048 blocks of 512 bytes make one megabyte, rounded down: 0x00400000 blocks give 2048M,
        // and 2047 blocks give 0M.
        out_text(out, ",%dM", int(size / 2048));
    }
    out_text(out, "\n");
    out_end(out);
}

// Every target is shown; -d is recorded but leaves the dump as it is.
bool hide_target(int /*target*/) {
    return false;
}

// The values tested are distinct, so at most one test matches; any other state keeps "UNK", as in
// "05/UNK".
FieldText pd_state_name(unsigned stat) {
    const char* name = "UNK";
    if (stat == 0x00) name = "DEAD";
    if (stat == 0x02) name = "REBUILD";
    if (stat == 0x03) name = "ONLINE";
    if (stat == 0x10) name = "STANDBY";
    if (stat == 0xff) name = "OFFLINE";
    FieldText t;
    std::snprintf(t.text, sizeof t.text, "%02x/%s", stat, name);
    return t;
}

// Searches the table from the start for the exact code: 0x41 gives "41/DBL_CC", while 0x14, which
// has no row, gives "14/UNK".
FieldText death_name(unsigned death) {
    const char* name = "UNK";
    // The length of "UNK", used as the print precision when no row matches.
    int len = 3;
    for (const DeathCode& d : death_codes) {
        if (d.code != death) continue;
        name = d.name + DEATH_PREFIX;
        // The name would end at its first space; without one, strcspn gives its full length.
        len = int(std::strcspn(name, " "));
        break;
    }
    FieldText t;
    std::snprintf(t.text, sizeof t.text, "%02x/%.*s", death, len, name);
    return t;
}
