// Writes a few sample controller records for the demo: the enquiry block, the full
// configuration and the essential configuration information of a small controller with
// a RAID 5 drive over four disks on channel 0 and a RAID 1 drive over two on channel 1.
// Built with the tests' fixture writer, field by field.
#include "record.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t DISK_BLOCKS = 0x00400000; // 2048 MB per disk

bool save(const std::string& path, const Record& r) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(r.bytes.data(), 1, r.size(), f) == r.size();
    return std::fclose(f) == 0 && ok;
}

Record enquiry() {
    Record r(100);
    r.u8(0, 2);                                              // n_sysdrvs
    r.le32(4, 3 * DISK_BLOCKS).le32(8, DISK_BLOCKS);         // sdrvsiz[0], [1]
    r.le16(40, 0x0205);                                      // fw_ver 2.05
    r.u8(43, 64);                                            // max_iop
    for (int i = 0; i < 21; ++i) r.le16(56 + 2 * i, 0xffff); // dead_dev_list: empty
    return r;
}

// One system drive entry of the table at `sd`: state, level byte, members on `channel`.
void system_drive(Record& r, size_t entry, unsigned level, int members, int channel) {
    r.u8(entry, 0x03).u8(entry + 1, level).u8(entry + 2, unsigned(members)).u8(entry + 3, 0x08);
    for (int j = 0; j < members; ++j) {
        const size_t member = entry + 4 + 52 * size_t(j);
        r.u8(member, 1); // ns
        r.u8(member + 4, unsigned(channel)).u8(member + 5, unsigned(j));
        r.le32(member + 8, 0).le32(member + 12, DISK_BLOCKS); // st, blks
    }
}

Record full_configuration() {
    Record r(4468);             // 5 channels x 16 targets
    r.le32(0, 2).le32(4, 4468); // version, config_size
    const size_t sd = 8;
    r.u8(sd, 2);                               // n_sysdrvs
    system_drive(r, sd + 4, 0x85, 4, 0);       // RAID 5, write back
    system_drive(r, sd + 4 + 420, 0x01, 2, 1); // RAID 1, write through
    const size_t grid = 3372;
    auto device = [&](int c, int t, unsigned type, unsigned stat, uint32_t blocks) {
        const size_t e = grid + 12 * size_t(c * 16 + t);
        r.u8(e, 1).u8(e + 1, type).u8(e + 3, stat).le32(e + 8, blocks);
    };
    for (int t = 0; t < 4; ++t) device(0, t, 0x00, 0x03, DISK_BLOCKS);
    for (int t = 0; t < 2; ++t) device(1, t, 0x00, 0x03, DISK_BLOCKS);
    device(0, 6, 0x03, 0xff, 0); // the enclosure processor
    const size_t c2 = 4332;
    r.u8(c2 + 1, 0x20).u8(c2 + 6, 0x08).u8(c2 + 7, 0x01);
    for (int i = 0; i < 6; ++i) r.u8(c2 + 12 + size_t(i), 0x90); // tagged, 40 MT/s
    r.u8(c2 + 18, 32).u8(c2 + 38, 64).u8(c2 + 40, 3).u8(c2 + 41, 5);
    unsigned sum = 0;
    for (size_t w = 0; w < 31; ++w) sum += r.bytes[c2 + 2 * w] | r.bytes[c2 + 2 * w + 1] << 8;
    r.le16(c2 + 62, sum & 0xffff);
    r.text(4396, "demo lab").le32(4396 + 64, 0x1a2b3c4d).le16(4396 + 68, 7);
    return r;
}

Record essential_configuration() {
    Record r(364);                 // 5 channels x 16 targets
    r.u8(0, 8).u8(1, 5).u8(2, 16); // max_lun, nchns, max_tgt
    for (int i = 0; i < 2; ++i) r.u8(12 + 4 * size_t(i), 0x03).u8(13 + 4 * size_t(i), 0x83);
    auto device = [&](int c, int t) {
        const size_t e = 44 + 4 * size_t(c * 16 + t);
        r.u8(e, 0x03).u8(e + 1, 0x03).u8(e + 2, 0x40); // ONLINE, CONN
    };
    for (int t = 0; t < 4; ++t) device(0, t);
    for (int t = 0; t < 2; ++t) device(1, t);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!save(dir + "/enq.bin", enquiry()) || !save(dir + "/rdfull.bin", full_configuration()) ||
        !save(dir + "/egeteci.bin", essential_configuration())) {
        std::fprintf(stderr, "make_samples: cannot write the samples in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
