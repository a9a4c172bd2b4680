// The pass-through record on Linux: the SG_IO header (sg_io_hdr, interface 'S') built from
// it, and the record's answer from the completed header.
#pragma once

#include "scsi_records.h"

#include <cstdint>
#include <scsi/sg.h>

// Copies the record from `in` when it can be answered: the sizes hold it, Length is its size,
// CdbLength is 1 to 16, the sense bytes asked lie in the output after the record, and a data
// phase has a buffer and a direction of in or out. False otherwise (EINVAL).
bool read_pass_through(const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                       ScsiPassThroughDirect* record);

// The SG_IO header for `record`: it points at the record's CDB and data buffer, and at the
// sense area of `out` (SenseInfoOffset); `record` and `out` must outlive it.
sg_io_hdr_t build_sg_header(ScsiPassThroughDirect& record, uint8_t* out);

// The error number of a completed header whose host or driver status tells that the command
// got no SCSI status (no device, a time-out, a reset, ...); 0 when it completed.
int sg_failure(const sg_io_hdr_t& header);

// Fills `record` from a completed header (status, sense length, the count moved), writes it
// to the start of `out` and returns the count of bytes returned.
uint32_t sg_answer(const sg_io_hdr_t& header, ScsiPassThroughDirect& record, uint8_t* out);
