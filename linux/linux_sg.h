// The pass-through record on Linux: the SG_IO header (sg_io_hdr, interface 'S') built from
// it, and the record's answer from the completed header.
#pragma once

#include "pass_through.h"
#include "scsi_records.h"

#include <cstdint>
#include <scsi/sg.h>

// The SG_IO header for `record`: it points at the record's CDB and data buffer, and at the
// sense area of `out` (SenseInfoOffset); `record` and `out` must outlive it.
sg_io_hdr_t build_sg_header(ScsiPassThroughDirect& record, uint8_t* out);

// The error number of a completed header whose host or driver status tells that the command
// got no SCSI status (no device, a time-out, a reset, ...); 0 when it completed.
int sg_failure(const sg_io_hdr_t& header);

// Answers `record` into `out` from a completed header: its status, the sense bytes the
// driver wrote at SenseInfoOffset, the length less the residual. Returns the count of bytes
// returned.
uint32_t sg_answer(const sg_io_hdr_t& header, ScsiPassThroughDirect& record, uint8_t* out);
