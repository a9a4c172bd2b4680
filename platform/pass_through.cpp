// The pass-through request record: its one builder, its one reader and its one answer writer.
#include "pass_through.h"

#include <algorithm>
#include <cstring>

// Carries one SCSI command through the device layer as a single flat record. build_pass_through
// lays out a request, read_pass_through copies and checks it before anything is sent, and
// answer_pass_through turns that same copy into the reply. The reply step does no bounds checks of
// its own, so it must follow a successful read against the same output buffer.
ScsiPassThroughDirect build_pass_through(const PassThroughRequest& f) {
    ScsiPassThroughDirect r{};
    r.Length = sizeof r;
    r.PathId = f.bus;
    r.TargetId = f.target;
    r.Lun = f.lun;
    r.CdbLength = f.cdb_length;
    // An empty CDB may have a null data pointer, which memcpy must not get. CdbLength is set apart
    // from the bytes copied here.
    if (!f.cdb.empty()) std::memcpy(r.Cdb, f.cdb.data(), std::min(f.cdb.size(), sizeof r.Cdb));
    r.SenseInfoLength = f.sense_length;
    r.DataIn = f.direction == DataDirection::out ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    r.DataTransferLength = f.length;
    r.TimeOutValue = f.timeout_seconds;
    r.DataBuffer = f.data;
    r.SenseInfoOffset = f.sense_offset;
    return r;
}

DataDirection pass_through_direction(const ScsiPassThroughDirect& r) {
    if (r.DataTransferLength == 0) return DataDirection::none;
    return r.DataIn == SCSI_IOCTL_DATA_IN ? DataDirection::in : DataDirection::out;
}

bool read_pass_through(const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                       ScsiPassThroughDirect* record) {
    ScsiPassThroughDirect& r = *record;
    if (in == nullptr || out == nullptr || in_size < sizeof r || out_size < sizeof r) return false;
    std::memcpy(&r, in, sizeof r);
    if (r.Length != sizeof r || r.CdbLength < 1 || r.CdbLength > sizeof r.Cdb) return false;
    // The sum is taken in 64 bits because in 32 an offset of FFFFFFF0h plus 20h would wrap to 10h
    // and pass.
    if (r.SenseInfoLength > 0 && (r.SenseInfoOffset < sizeof r ||
                                  uint64_t(r.SenseInfoOffset) + r.SenseInfoLength > out_size))
        return false;
    if (r.DataTransferLength > 0 && (r.DataBuffer == nullptr || (r.DataIn != SCSI_IOCTL_DATA_IN &&
                                                                 r.DataIn != SCSI_IOCTL_DATA_OUT)))
        return false;
    return true;
}

uint32_t answer_pass_through(ScsiPassThroughDirect& r, uint8_t status, Bytes sense, uint32_t moved,
                             uint8_t* out) {
    // Must come before SenseInfoLength is overwritten with the count: 32 asked and 18 given at
    // offset 60 copies 18 and returns 78.
    const size_t count = std::min<size_t>(sense.size(), r.SenseInfoLength);
    if (count > 0 && sense.data() != out + r.SenseInfoOffset)
        std::memmove(out + r.SenseInfoOffset, sense.data(), count);
    r.ScsiStatus = status;
    r.SenseInfoLength = uint8_t(count);
    r.DataTransferLength = moved;
    std::memcpy(out, &r, sizeof r);
    return count > 0 ? uint32_t(r.SenseInfoOffset + count) : uint32_t(sizeof r);
}
