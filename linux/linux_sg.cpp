// The pass-through record on Linux: SG_IO header and answer.
#include "linux_sg.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The host statuses (the host adapter's byte), by value, with the error number a request
// that got one instead of a SCSI status fails with.
struct HostStatus {
    const char* name;
    // The errno for the request; 0 stands for no failure.
    int error;
};
// The position in the table is the host status itself, so entries must keep their order: 3 is
// DID_TIME_OUT and 17, the last, DID_NEXUS_FAILURE.
constexpr HostStatus HOST_STATUSES[] = {
    {"DID_OK", 0},
    {"DID_NO_CONNECT", ENODEV},
    {"DID_BUS_BUSY", EIO},
    {"DID_TIME_OUT", ETIMEDOUT},
    {"DID_BAD_TARGET", ENODEV},
    {"DID_ABORT", EIO},
    {"DID_PARITY", EIO},
    {"DID_ERROR", EIO},
    {"DID_RESET", EIO},
    {"DID_BAD_INTR", EIO},
    {"DID_PASSTHROUGH", EIO},
    {"DID_SOFT_ERROR", EIO},
    {"DID_IMM_RETRY", EIO},
    {"DID_REQUEUE", EIO},
    {"DID_TRANSPORT_DISRUPTED", EIO},
    {"DID_TRANSPORT_FAILFAST", EIO},
    {"DID_TARGET_FAILURE", EIO},
    {"DID_NEXUS_FAILURE", EIO},
};
// For values past the table's end, 18 and up, which also have no name to print.
constexpr int HOST_STATUS_UNNAMED_ERROR = EIO;

// Driver statuses: the low three bits are the error; DRIVER_SENSE (0x08) only says that
// sense data came with the status.
constexpr unsigned DRIVER_ERROR_MASK = 0x07;
constexpr unsigned DRIVER_SENSE_BIT = 0x08;
constexpr unsigned DRIVER_TIMEOUT_ERROR = 0x06;
constexpr const char* DRIVER_ERRORS[] = {"DRIVER_OK",      "DRIVER_BUSY",  "DRIVER_SOFT",
                                         "DRIVER_MEDIA",   "DRIVER_ERROR", "DRIVER_INVALID",
                                         "DRIVER_TIMEOUT", "DRIVER_HARD"};
// Eight names for three bits, so a masked status can index the table without a range check.
static_assert(std::size(DRIVER_ERRORS) == DRIVER_ERROR_MASK + 1);

// CHECK CONDITION's neighbour that also carries sense.
constexpr uint8_t SCSI_COMMAND_TERMINATED = 0x22;

constexpr uint64_t MS_PER_SECOND = 1000;

// "NAME (HHh)", or "a status without a name (HHh)".
std::string named_value(const std::string& name, unsigned value) {
    // Masking the value to one byte keeps the text to two digits, the h and the terminator.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", value & 0xFFu);
    return (name.empty() ? std::string("a status without a name") : name) + " (" + hex + ")";
}

} // namespace

// The header points into r for the CDB and into out for the sense, so both must outlive the
// request and stay in place until it completes.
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
    // A request without data gets a null pointer, whatever the record's buffer field holds.
    h.dxferp = r.DataTransferLength > 0 ? r.DataBuffer : nullptr;
    h.mx_sb_len = r.SenseInfoLength;
    // The driver writes sense straight to its place in the caller's output record, where sg_answer
    // later finds it.
    h.sbp = r.SenseInfoLength > 0 ? out + r.SenseInfoOffset : nullptr;
    // Seconds become milliseconds in 64 bits and are then capped: 10 gives 10000, while 5000000
    // would give 5000000000, more than an unsigned int holds, and becomes UINT_MAX.
    h.timeout = unsigned(std::min<uint64_t>(uint64_t(r.TimeOutValue) * MS_PER_SECOND, UINT_MAX));
    return h;
}

// Looks at the SCSI status first, then the host's, then the driver's; the first that is not clear
// decides the category and the error.
SgOutcome sg_outcome(const sg_io_hdr_t& h) {
    if (h.status != SCSI_GOOD) {
        // The device answered: its status is the answer, whatever the host and driver say.
        const bool sense = h.status == SCSI_CHECK_CONDITION ||
                           h.status == SCSI_COMMAND_TERMINATED ||
                           (h.driver_status & DRIVER_SENSE_BIT) != 0;
        // The error is 0 even for CHECK CONDITION: the request was completed, and the caller reads
        // the status and sense from the record.
        return {sense ? SgCategory::sense : SgCategory::status, 0};
    }
    // A status of GOOD proves nothing by itself, as the field is also 0 when no device answered;
    // the host status tells the two apart.
    if (const unsigned host = h.host_status; host != 0) {
        const int error =
            host < std::size(HOST_STATUSES) ? HOST_STATUSES[host].error : HOST_STATUS_UNNAMED_ERROR;
        return {SgCategory::host, error};
    }
    // The sense bit is masked off, so a driver status of 08h alone is not a failure.
    const unsigned driver = h.driver_status & DRIVER_ERROR_MASK;
    if (driver == 0) return {};
    return {SgCategory::driver, driver == DRIVER_TIMEOUT_ERROR ? ETIMEDOUT : EIO};
}

int sg_failure(const sg_io_hdr_t& h) {
    return sg_outcome(h).error;
}

// Null for a value past the table. sg_outcome_text turns that into an empty name, since a
// std::string must not be built from null.
const char* host_status_name(unsigned host_status) {
    return host_status < std::size(HOST_STATUSES) ? HOST_STATUSES[host_status].name : nullptr;
}

// 00h gives DRIVER_OK, 08h DRIVER_SENSE and 0Eh DRIVER_TIMEOUT|DRIVER_SENSE. Higher bits do not
// change the name.
std::string driver_status_name(unsigned driver_status) {
    const unsigned error = driver_status & DRIVER_ERROR_MASK;
    if ((driver_status & DRIVER_SENSE_BIT) == 0) return DRIVER_ERRORS[error];
    if (error == 0) return "DRIVER_SENSE";
    return std::string(DRIVER_ERRORS[error]) + "|DRIVER_SENSE";
}

std::string sg_outcome_text(const sg_io_hdr_t& h) {
    const char* host_name = host_status_name(h.host_status);
    const std::string host = named_value(host_name != nullptr ? host_name : "", h.host_status);
    const std::string driver = named_value(driver_status_name(h.driver_status), h.driver_status);
    // Chosen by the same classification that gives the error number, so the text and the error
    // cannot disagree. It is empty when the device gave a status.
    switch (sg_outcome(h).category) {
    case SgCategory::host:
        return "SG_IO: no SCSI status: the host reported " + host + "; driver status " + driver;
    case SgCategory::driver:
        return "SG_IO: no SCSI status: the driver reported " + driver + "; host status " + host;
    default:
        return "";
    }
}

uint32_t sg_answer(const sg_io_hdr_t& h, ScsiPassThroughDirect& r, uint8_t* out) {
    // With 96 bytes asked, a residual of 60 means 36 moved, a residual of 200 means 0, and a
    // negative one counts as the full 96.
    const uint32_t asked = r.DataTransferLength;
    // The length less the residual, never below 0 nor above what was asked.
    const uint32_t moved = h.resid <= 0                 ? asked
                           : uint32_t(h.resid) >= asked ? 0
                                                        : asked - uint32_t(h.resid);
    // Bounded by the room the record gives for sense, even if the driver reports a larger length.
    const size_t sense = std::min<size_t>(h.sb_len_wr, r.SenseInfoLength);
    // The sense is already inside out, so this view overlaps the buffer that answer_pass_through
    // is handed with it.
    const Bytes written = sense > 0 ? Bytes(out + r.SenseInfoOffset, sense) : Bytes();
    return answer_pass_through(r, h.status, written, moved, out);
}
