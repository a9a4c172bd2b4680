// The pass-through request record: the one builder of a request, the one reader that checks
// what a backend needs before it sends anything, the direction of its data phase, and the one
// writer of the answer.
#pragma once

#include "bytes.h"
#include "scsi_codes.h"
#include "scsi_records.h"

#include <cstddef>
#include <cstdint>

// What a request asks: the device's address on the adapter, the CDB, the data phase and its
// buffer, the time it may take, and the sense bytes wanted.
struct PassThroughRequest {
    uint8_t bus = 0, target = 0, lun = 0;
    Bytes cdb;              // copied whole, at most 16 bytes (the rest of Cdb is zero)
    uint8_t cdb_length = 0; // CdbLength
    DataDirection direction = DataDirection::none;
    void* data = nullptr;
    uint32_t length = 0; // DataTransferLength
    uint32_t timeout_seconds = 0;
    uint8_t sense_length = 0; // SenseInfoLength
    uint32_t sense_offset = offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf);
};

// The record of `fields`, everything else zero: Length its size, ScsiStatus 0, DataIn out for
// a data phase out and in otherwise (a request without data is laid as data in).
ScsiPassThroughDirect build_pass_through(const PassThroughRequest& fields);

// The direction of the record's data phase: none when DataTransferLength is 0.
DataDirection pass_through_direction(const ScsiPassThroughDirect& record);

// Copies the record from `in` when it can be answered: the sizes hold it, Length is its size,
// CdbLength is 1 to 16, the sense bytes asked lie in the output after the record, and a data
// phase has a buffer and a direction of in or out. False otherwise (the call fails with
// EINVAL).
bool read_pass_through(const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                       ScsiPassThroughDirect* record);

// Answers `record` into `out` (which holds at least the record and the sense bytes it asked
// for, as read_pass_through checked): ScsiStatus `status`, the sense bytes (no more than
// SenseInfoLength asked) at SenseInfoOffset with SenseInfoLength their count, and
// DataTransferLength `moved`. `sense` may already lie at SenseInfoOffset of `out`. Returns
// the count of bytes returned: up to the last sense byte, or the record alone.
uint32_t answer_pass_through(ScsiPassThroughDirect& record, uint8_t status, Bytes sense,
                             uint32_t moved, uint8_t* out);
