// The pass-through record on Linux: the SG_IO header (sg_io_hdr, interface 'S') built from
// it, and the record's answer from the completed header.
#pragma once

#include "pass_through.h"
#include "scsi_records.h"

#include <cstdint>
#include <scsi/sg.h>
#include <string>

// The SG_IO header for `record`: it points at the record's CDB and data buffer, and at the
// sense area of `out` (SenseInfoOffset); `record` and `out` must outlive it.
sg_io_hdr_t build_sg_header(ScsiPassThroughDirect& record, uint8_t* out);

// How a completed header ended, in the categories of sg3-utils' pass-through: the device
// answered GOOD (good), another status (status), CHECK CONDITION with sense (sense); or the
// command got no SCSI status because the host adapter (host) or the driver (driver) reported
// a failure of the transport (no device, a time-out, a reset, a busy bus, ...).
enum class SgCategory { good, status, sense, host, driver };

struct SgOutcome {
    SgCategory category = SgCategory::good;
    int error = 0; // host, driver: the error number the request fails with; 0 otherwise
};

SgOutcome sg_outcome(const sg_io_hdr_t& header);

// The error number of a completed header whose host or driver status tells that the command
// got no SCSI status; 0 when it completed (sg_outcome's).
int sg_failure(const sg_io_hdr_t& header);

// sg3-utils' name of a host status (DID_OK, DID_NO_CONNECT, ... DID_NEXUS_FAILURE); null for
// a value without one.
const char* host_status_name(unsigned host_status);

// sg3-utils' name of a driver status: its low three bits' (DRIVER_OK ... DRIVER_HARD), with
// "|DRIVER_SENSE" when bit 3 says sense came with it ("DRIVER_SENSE" alone beside
// DRIVER_OK); the bits above are not named.
std::string driver_status_name(unsigned driver_status);

// The line that says why a header of the host or driver category got no SCSI status:
// "SG_IO: no SCSI status: the host reported NAME (HHh); driver status NAME (HHh)", or "the
// driver reported ...; host status ...". Empty for the other categories.
std::string sg_outcome_text(const sg_io_hdr_t& header);

// Answers `record` into `out` from a completed header: its status, the sense bytes the
// driver wrote at SenseInfoOffset, the length less the residual. Returns the count of bytes
// returned.
uint32_t sg_answer(const sg_io_hdr_t& header, ScsiPassThroughDirect& record, uint8_t* out);
