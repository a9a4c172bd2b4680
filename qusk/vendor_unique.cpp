// The controller's vendor-unique commands: the catalogue of names that -vu knows, and the
// controller CDB (operation code 20h) built from a name and its arguments.
#include "qusk.h"

#include <cstdlib>

namespace {

constexpr DataDirection NONE = DataDirection::none, IN = DataDirection::in,
                        OUT = DataDirection::out;

// The commands without arguments come first; help page 2 ends its first list at the
// first row with arguments.
constexpr VuCommand vu_table[] = {
    {"addcap", 0x2A, 0x0, 32, OUT, ""},
    {"addfull", 0x62, 0x0, 4468, OUT, ""},
    {"addfull6", 0x62, 0x1, 4660, OUT, ""},
    {"chk", 0x0F, 0x0, 808, IN, ""},
    {"chkar", 0x1B, 0x0, 0, NONE, ""},
    {"chkasync", 0x1E, 0x0, 0, NONE, ""},
    {"chkstat", 0x24, 0x0, 12, IN, ""},
    {"cpureset", 0x57, 0x0, 0, NONE, ""},
    {"egeterrs", 0x63, 0x0, 320, IN, ""},
    {"egeterrs6", 0x63, 0x1, 384, IN, ""},
    {"egeteci", 0x67, 0x0, 364, IN, ""},
    {"egeteci6", 0x67, 0x1, 428, IN, ""},
    {"enq", 0x05, 0x0, 100, IN, ""},
    {"enq3", 0x1C, 0x0, 128, IN, ""},
    {"epdstat", 0x64, 0x0, 2560, IN, ""},
    {"epdstat6", 0x64, 0x1, 3072, IN, ""},
    {"failover", 0x51, 0x0, 0, NONE, ""},
    {"flush", 0x0A, 0x0, 0, NONE, ""},
    {"geteci", 0x42, 0x0, 184, IN, ""},
    {"geterrs", 0x17, 0x0, 140, IN, ""},
    {"getmsstat", 0x55, 0x0, 20, IN, ""},
    {"getpdstats", 0x3F, 0x0, 1120, IN, ""},
    {"getrpltbl", 0x0E, 0x0, 36, IN, ""},
    {"getsde", 0x15, 0x0, 420, IN, ""},
    {"getsdi", 0x19, 0x0, 64, IN, ""},
    {"getsdstats", 0x3E, 0x0, 288, IN, ""},
    {"init", 0x28, 0x0, 0, NONE, ""},
    {"initstat", 0x29, 0x0, 4, IN, ""},
    {"rbstat", 0x0C, 0x0, 12, IN, ""},
    {"rdbcfg", 0x38, 0x0, 3784, IN, ""},
    {"rdcfg", 0x07, 0x0, 3784, IN, ""},
    {"rdcfg2", 0x3D, 0x0, 64, IN, ""},
    {"rdfull", 0x61, 0x0, 4468, IN, ""},
    {"rdfull6", 0x61, 0x1, 4660, IN, ""},
    {"rdlcd", 0x40, 0x0, 80, IN, ""},
    {"rdlunmap", 0x59, 0x0, 32, IN, ""},
    {"readbbt", 0x0B, 0x0, 808, IN, ""},
    {"release", 0x54, 0x0, 0, NONE, ""},
    {"relinquish", 0x53, 0x0, 0, NONE, ""},
    {"size", 0x08, 0x0, 8, IN, ""},
    {"wrcfg", 0x06, 0x0, 3784, OUT, ""},
    {"wrcfg2", 0x3C, 0x0, 64, OUT, ""},
    {"wrcod", 0x49, 0x0, 72, OUT, ""},
    {"wrfull", 0x60, 0x0, 4468, OUT, ""},
    {"wrfull6", 0x60, 0x1, 4660, OUT, ""},
    {"wrlunmap", 0x58, 0x0, 32, OUT, ""},
    {"aemi", 0x52, 0x1800, 0, NONE, "ch          "},
    {"getdevst", 0x14, 0x2800, 12, IN, "ch tgt      "},
    {"loprate", 0x45, 0x2800, 1, IN, "OP rate     "},
    {"lopstart", 0x44, 0x2800, 2, IN, "OP Device   "},
    {"lopstatus", 0x43, 0x2800, 256, IN, "OP Device   "},
    {"rebuild", 0x09, 0x2800, 808, IN, "ch tgt      "},
    {"rebuildasync", 0x16, 0x2800, 0, NONE, "ch tgt      "},
    {"rebuildctrl", 0x1F, 0x3800, 0, NONE, "ch tgt rate "},
    {"startdev", 0x10, 0x3800, 0, NONE, "ch tgt state"},
    {"wrlcd", 0x41, 0x1800, 0, OUT, "size        "},
};
// VU_NOT_FOUND is both the row count and the result of a failed lookup, so adding or removing a
// row without changing it stops the build here.
static_assert(std::size(vu_table) == VU_NOT_FOUND);

constexpr unsigned OPCODE_RDLCD = 0x40;
constexpr unsigned OPCODE_WRLCD = 0x41;

} // namespace

std::span<const VuCommand> vu_commands() {
    return vu_table;
}

// The match is exact and case-sensitive, and the result is a row index for vu_table.
int find_vu_command(const std::string& name) {
    for (int i = 0; i < VU_NOT_FOUND; ++i)
        if (name == vu_table[i].name) return i;
    return VU_NOT_FOUND;
}

int build_vu_cdb(RunSettings& s, int name_index, int argc, char** argv) {
    const int row = find_vu_command(s.vuname);
    if (row == VU_NOT_FOUND)
        error_exit(format_message("Unrecognized vendor unique command <%s>.\n", s.vuname.c_str()),
                   STATUS_UNKNOWN_VU);
    const VuCommand& command = vu_table[row];
    s.vulen = command.length;
    s.vudir = command.direction;
    s.cdb[2] = uint8_t(command.opcode & 0xff);

    int last = name_index;
    unsigned first_arg = 0;
    if (command.flags & VU_HAS_ARGS) {
        // The arguments must be exactly the rest of the command line.
        const int n = vu_argument_count(command);
        if (argc - 1 - name_index != n) missing_argument(s.vuname.c_str());
        for (int k = 0; k < n && k < 3; ++k) {
            const unsigned value = convert_number(argv[name_index + 1 + k]) & 0xff;
            if (k == 0) first_arg = value;
            s.cdb[3 + k] = uint8_t(value);
        }
        last = name_index + n;
    }
    if (command.flags & VU_SIX_CHANNEL) s.cdb[3] = 0x01;
    if (command.opcode == OPCODE_RDLCD) {
        s.cdb[3] = 0x50;
        s.cdb[4] = 0xC0;
    }
    if (command.opcode == OPCODE_WRLCD) {
        s.cdb[3] = 0x02;
        s.cdb[4] = 0x01;
        s.cdb[8] = uint8_t(first_arg);
        s.vulen = int32_t(first_arg);
    }
    return last;
}
