// The Linux backend's reading of a completed SG_IO header on any completion: the input is a
// pass-through request record (96 bytes, the record and its sense area), the size it is sent
// with, and what the driver filled in: SCSI, host and driver status, the residual, the count
// of sense bytes it wrote and those bytes. A record that read_pass_through accepts is built
// into its header, completed with them and answered; the answer must stay inside the record,
// move no more than was asked and keep no more sense than was asked.
#include "fuzz_harness.h"
#include "linux_sg.h"
#include "pass_through_record.h"
#include "scsi_answer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t COMPLETION = PASS_THROUGH_RECORD_SIZE; // where the completion starts

// The completion of a seed: SIZE byte, status, host, driver, residual (little-endian),
// sense count, sense bytes.
std::string completion(unsigned status, unsigned host, unsigned driver, int resid,
                       unsigned sense_written, const std::vector<uint8_t>& sense = {}) {
    const uint32_t r = uint32_t(resid);
    std::string c =
        seed_bytes({uint8_t(PASS_THROUGH_RECORD_SIZE - sizeof(ScsiPassThroughDirect)),
                    uint8_t(status), uint8_t(host), uint8_t(driver), uint8_t(r), uint8_t(r >> 8),
                    uint8_t(r >> 16), uint8_t(r >> 24), uint8_t(sense_written)});
    c.append(sense.begin(), sense.end());
    return c;
}

std::string record_seed(const PassThroughFields& f) {
    const Record r = pass_through_record(f);
    return std::string(r.bytes.begin(), r.bytes.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> in(data, data + std::min(size, COMPLETION));
    in.resize(COMPLETION);
    const Bytes rest = Bytes(data, size).subspan(std::min(size, COMPLETION));
    const uint32_t record_size =
        uint32_t(sizeof(ScsiPassThroughDirect) + get_u8(rest, 0) % (COMPLETION - 55));
    std::vector<uint8_t> buffer(in.begin(), in.begin() + record_size);
    uint8_t transfer[512];
    ScsiPassThroughDirect r{};
    if (!read_pass_through(buffer.data(), record_size, buffer.data(), record_size, &r)) return 0;
    const uint32_t asked = r.DataTransferLength;
    const unsigned asked_sense = r.SenseInfoLength;
    r.DataBuffer = transfer; // (never touched here: no command is sent)
    sg_io_hdr_t h = build_sg_header(r, buffer.data());
    h.status = uint8_t(get_u8(rest, 1));
    h.host_status = uint16_t(get_u8(rest, 2));
    h.driver_status = uint16_t(get_u8(rest, 3));
    h.resid = int(get_le32(rest, 4));
    h.sb_len_wr = uint8_t(get_u8(rest, 8));
    // The driver writes at most mx_sb_len sense bytes at sbp.
    for (size_t i = 0;
         h.sbp != nullptr && i < h.mx_sb_len && i < std::min<size_t>(h.sb_len_wr, 255); ++i)
        h.sbp[i] = uint8_t(get_u8(rest, 9 + i));
    if (sg_failure(h) != 0) return 0;
    const uint32_t returned = sg_answer(h, r, buffer.data());
    if (returned > record_size || r.DataTransferLength > asked || r.SenseInfoLength > asked_sense)
        std::abort();
    return 0;
}

// Records as qusk sends them, built by the tests' record writer: READ(10) and WRITE(10) with
// 14 and 20 bytes of sense; completions: GOOD, short by a residual, a negative residual,
// CHECK CONDITION with the lab's fixed-format sense, busy, and host and driver failures.
std::vector<std::string> fuzz_seeds() {
    static uint8_t data[512];
    const std::string read10 = record_seed({.bus = 1,
                                            .target = 2,
                                            .lun = 3,
                                            .cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                            .length = 512,
                                            .buffer = data});
    const std::string write10 = record_seed({.cdb = {0x2a, 0, 0, 0, 0, 8, 0, 0, 1, 0},
                                             .data_in = 0,
                                             .length = 512,
                                             .buffer = data,
                                             .sense_length = 20});
    const std::string tur = record_seed({.cdb = {0, 0, 0, 0, 0, 0}});
    uint8_t sense[FIXED_SENSE_BYTES];
    fixed_sense(SENSE_LBA_OUT_OF_RANGE, sense);
    const std::vector<uint8_t> fixed(sense, sense + sizeof sense);
    return {read10 + completion(0, 0, 0, 0, 0),
            read10 + completion(0, 0, 0, 100, 0),
            read10 + completion(0, 0, 0, -4, 0),
            read10 + completion(2, 0, 8, 512, 18, fixed),
            write10 + completion(2, 0, 8, 512, 32, fixed),
            write10 + completion(8, 0, 0, 512, 0),
            tur + completion(0, 3, 0, 0, 0),
            tur + completion(0, 0, 6, 0, 0),
            tur + completion(0, 1, 0, 0, 0)};
}
