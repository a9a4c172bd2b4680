// What the backend reads from a target's answers: its LUN inventory and its transfer limit.
#pragma once

#include "bytes.h"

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
