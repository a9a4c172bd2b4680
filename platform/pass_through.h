// The pass-through request record as every backend reads it and answers it: one reader that
// checks what a backend needs before it sends anything, one writer of the answer.
#pragma once

#include "bytes.h"
#include "scsi_records.h"

#include <cstdint>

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
