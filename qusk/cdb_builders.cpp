// The CDBs that options build from a template: -inq, -readcap, -tur and the controller's
// pass-through family (-pttur, -ptinq, -ptreadcap, -ptrb, -ptwb), one row each.
#include "qusk.h"

#include <cstdio>

namespace {

constexpr int ADDRESS_BYTE = 3;
constexpr int BUFFER_ID_BYTE = 4;

constexpr uint8_t PASS = OPCODE_PASS_THROUGH;
constexpr unsigned PT = BUILD_PASS_THROUGH, ID = BUILD_BUFFER_ID, LEN = BUILD_LENGTH,
                   IN = BUILD_DATA_IN, OUT = BUILD_DATA_OUT;

constexpr CdbBuilder builder_table[] = {
    {OPT_INQ, "inq", 6, {OP_INQUIRY, 0x00, 0x00, 0x00, 0x40, 0x00}, 6, 64, IN},
    {OPT_READCAP, "readcap", 10, {OP_READ_CAPACITY_10}, 10, 8, IN},
    {OPT_TUR, "tur", 6, {OP_TEST_UNIT_READY}, 6, 0, 0},
    {OPT_PTTUR, "pttur", 10, {PASS}, 0, 0, PT},
    {OPT_PTINQ, "ptinq", 10, {PASS, 0x00, OP_INQUIRY, 0, 0, 0, 0, 0, 0x40}, 0, 64, PT | IN},
    {OPT_PTREADCAP, "ptreadcap", 10, {PASS, 0x00, OP_READ_CAPACITY_10}, 0, 8, PT | IN},
    {OPT_PTRB, "ptrb", 10, {PASS, 0x01, OP_READ_BUFFER}, 0, 0, PT | ID | LEN | IN},
    {OPT_PTWB, "ptwb", 10, {PASS, 0x01, OP_WRITE_BUFFER}, 0, 0, PT | LEN | OUT},
};

// A row's arguments, which parse_options counts from the option table before the row runs:
// the two must agree, or a builder would read past the command line.
constexpr int argument_count(unsigned flags) {
    return (flags & BUILD_PASS_THROUGH ? 2 : 0) + (flags & BUILD_BUFFER_ID ? 1 : 0) +
           (flags & BUILD_LENGTH ? 1 : 0);
}

constexpr bool arguments_agree() {
    for (const CdbBuilder& b : builder_table) {
        bool found = false;
        for (const OptionRow& o : option_table)
            if (o.id == b.option) found = o.args == argument_count(b.flags);
        if (!found) return false;
    }
    return true;
}
static_assert(arguments_agree(), "a builder's arguments differ from its option row's");

// The debug line of a built CDB: a plain one lists its cdbcount template bytes, a
// pass-through one its address, and a buffer command its buffer ID and length too.
void echo_build(const RunSettings& s, const CdbBuilder& b) {
    if (s.debug == 0) return;
    if (!(b.flags & BUILD_PASS_THROUGH)) {
        std::fprintf(stderr, "%s= ", b.name);
        for (int i = 0; i < s.cdbcount; ++i) std::fprintf(stderr, "%02x ", s.cdb[i]);
        std::fprintf(stderr, " :end cdb. cdbcount=%d.\n", s.cdbcount);
    } else if (!(b.flags & BUILD_LENGTH)) {
        std::fprintf(stderr, "%s= ptchan 0x%02x pttgt 0x%02x\n", b.name, s.ptchan, s.pttgt);
    } else if (b.flags & BUILD_BUFFER_ID) {
        std::fprintf(stderr, "%s= ptchan 0x%02x pttgt 0x%02x ptbuf 0x%02x count %d.\n", b.name,
                     s.ptchan, s.pttgt, s.ptbuf, int(s.count));
    } else {
        std::fprintf(stderr, "%s= ptchan 0x%02x pttgt 0x%02x count %d.\n", b.name, s.ptchan,
                     s.pttgt, int(s.count));
    }
}

} // namespace

const CdbBuilder* find_cdb_builder(OptionId option) {
    for (const CdbBuilder& b : builder_table)
        if (b.option == option) return &b;
    return nullptr;
}

uint8_t pt_address(const RunSettings& settings) {
    return uint8_t((settings.ptchan * 16 + settings.pttgt) & 0xff);
}

int build_cdb(RunSettings& s, const CdbBuilder& b, int index, char** argv) {
    uint32_t length = 0;
    if (b.flags & BUILD_PASS_THROUGH) {
        s.ptchan = convert_byte(argv[++index]);
        s.pttgt = convert_byte(argv[++index]);
    }
    if (b.flags & BUILD_BUFFER_ID) s.ptbuf = convert_byte(argv[++index]);
    if (b.flags & BUILD_LENGTH) {
        length = convert_number(argv[++index]);
        check_size(length);
    }

    for (int i = 0; i < b.written; ++i) s.cdb[i] = b.bytes[i];
    if (b.flags & BUILD_PASS_THROUGH) s.cdb[ADDRESS_BYTE] = pt_address(s);
    if (b.flags & BUILD_BUFFER_ID) s.cdb[BUFFER_ID_BYTE] = s.ptbuf;
    if (b.cdbcount != 0) s.cdbcount = b.cdbcount;
    if (b.txdatasize != 0) {
        s.txdatasize = b.txdatasize;
        s.sizegiven = true;
    }
    if (b.flags & BUILD_LENGTH) {
        // A buffer command: its length in bytes 7 and 8, and the data phase of that size.
        s.cdb[7] = uint8_t(length >> 8 & 0xff);
        s.cdb[8] = uint8_t(length & 0xff);
        s.count = length;
        s.txdatasize = length;
        s.ptbuffercmd = true;
    } else {
        s.cdbset = true;
    }
    if (b.flags & BUILD_DATA_IN) s.datain = true;
    if (b.flags & BUILD_DATA_OUT) s.dataout = true;
    echo_build(s, b);
    return index;
}
