// What the backend reads from a target's answers: its LUN inventory, its transfer limit, and
// a task's sense segment and residual.
#pragma once

#include "bytes.h"

#include <iscsi/scsi-lowlevel.h>

#include <cstdint>
#include <vector>

// The highest LUN the adapter records can hold.
constexpr unsigned MAX_RECORD_LUN = 255;

// The LUNs of a REPORT LUNS answer (its 8-byte header, then one 8-byte entry each), in
// ascending order without repeats: single-level LUNs of the peripheral or flat address
// methods up to MAX_RECORD_LUN. Entries past the data, other forms and higher LUNs are left
// out.
std::vector<unsigned> decode_report_luns(Bytes data);

// The largest transfer in bytes that a Block Limits page (INQUIRY VPD B0h) allows for blocks
// of `block_length` bytes: its MAXIMUM TRANSFER LENGTH times the block length, at most
// UINT32_MAX. 0 when the page or the block length does not say.
uint32_t block_limits_transfer_length(Bytes page, uint32_t block_length);

// The sense bytes of a SCSI Response's data segment (a 2-byte big-endian length, then the
// sense data) copied into `sense`: no more than the segment says, holds, or `sense` has
// room for. Returns how many were copied (0 for a segment shorter than its length field).
size_t read_sense_segment(Bytes segment, MutableBytes sense);

// The bytes a task moved, from the residual of its SCSI Response as libiscsi keeps it in the
// task (`status` and `residual`): the `expected` length less an underflow's residual, never
// below 0; an overflow or no residual moved all of `expected`.
uint32_t bytes_moved(uint32_t expected, scsi_residual status, uint64_t residual);
