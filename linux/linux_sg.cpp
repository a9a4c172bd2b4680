// The pass-through record on Linux: SG_IO header and answer.
#include "linux_sg.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Host statuses (the host adapter's byte).
constexpr unsigned DID_OK = 0x00;
constexpr unsigned DID_NO_CONNECT = 0x01;
constexpr unsigned DID_TIME_OUT = 0x03;
constexpr unsigned DID_BAD_TARGET = 0x04;

// Driver statuses: the low three bits are the error; DRIVER_SENSE (0x08) only says that
// sense data came with the status.
constexpr unsigned DRIVER_ERROR_MASK = 0x07;
constexpr unsigned DRIVER_TIMEOUT = 0x06;

constexpr uint64_t MS_PER_SECOND = 1000;

} // namespace

sg_io_hdr_t build_sg_header(ScsiPassThroughDirect& r, uint8_t* out) {
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    const DataDirection direction = pass_through_direction(r);
    h.dxfer_direction = direction == DataDirection::none ? SG_DXFER_NONE
                        : direction == DataDirection::in ? SG_DXFER_FROM_DEV
                                                         : SG_DXFER_TO_DEV;
    h.cmd_len = r.CdbLength;
    h.cmdp = r.Cdb;
    h.dxfer_len = r.DataTransferLength;
    h.dxferp = r.DataTransferLength > 0 ? r.DataBuffer : nullptr;
    h.mx_sb_len = r.SenseInfoLength;
    h.sbp = r.SenseInfoLength > 0 ? out + r.SenseInfoOffset : nullptr;
    h.timeout = unsigned(std::min<uint64_t>(uint64_t(r.TimeOutValue) * MS_PER_SECOND, UINT_MAX));
    return h;
}

int sg_failure(const sg_io_hdr_t& h) {
    if (h.status != SCSI_GOOD) return 0; // the device answered: its status is the answer
    switch (h.host_status) {
    case DID_OK:
        break;
    case DID_NO_CONNECT:
    case DID_BAD_TARGET:
        return ENODEV;
    case DID_TIME_OUT:
        return ETIMEDOUT;
    default: // DID_ERROR, DID_RESET, DID_ABORT, DID_PARITY, DID_BUS_BUSY, ...
        return EIO;
    }
    const unsigned driver = h.driver_status & DRIVER_ERROR_MASK;
    if (driver == DRIVER_TIMEOUT) return ETIMEDOUT;
    return driver != 0 ? EIO : 0;
}

uint32_t sg_answer(const sg_io_hdr_t& h, ScsiPassThroughDirect& r, uint8_t* out) {
    const uint32_t asked = r.DataTransferLength;
    // The length less the residual, never below 0 nor above what was asked.
    const uint32_t moved = h.resid <= 0                 ? asked
                           : uint32_t(h.resid) >= asked ? 0
                                                        : asked - uint32_t(h.resid);
    const size_t sense = std::min<size_t>(h.sb_len_wr, r.SenseInfoLength);
    const Bytes written = sense > 0 ? Bytes(out + r.SenseInfoOffset, sense) : Bytes();
    return answer_pass_through(r, h.status, written, moved, out);
}
