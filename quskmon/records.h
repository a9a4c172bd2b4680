// quskmon's readers of the controller's records, each over the bytes a command returned
// (platform/bytes.h: a field past their end reads as zero). They take the few fields quskmon
// reports; quskdump decodes the same records into text of its own (the two are twins on
// purpose: neither includes the other).
#pragma once

#include "bytes.h"
#include "health.h"

// The record sizes quskmon reads.
constexpr uint32_t ENQ_SIZE = 100;            // enq
constexpr uint32_t FULL_CONFIG_6_SIZE = 4660; // rdfull6: 6 channels of 16 targets
constexpr uint32_t ERRORS_6_SIZE = 384;       // egeterrs6
constexpr uint32_t OPERATION_SIZE = 12;       // rbstat, chkstat
constexpr uint32_t SAFTE_CONFIG_SIZE = 64;    // READ BUFFER 00h
constexpr uint32_t SAFTE_STATUS_SIZE = 64;    // READ BUFFER 01h, at most
constexpr unsigned GRID_CHANNELS = 6;
constexpr unsigned GRID_TARGETS = 16;

// ENQ: the firmware version and the device being rebuilt.
void read_enquiry(Bytes enq, ControllerHealth* health);
// The full configuration of `channels` channels of 16 targets: its system drives and its
// present devices.
void read_full_config(Bytes full, unsigned channels, ControllerHealth* health);
// The error table of the same grid: each present device's counters.
void read_errors(Bytes errors, unsigned channels, ControllerHealth* health);
// rbstat or chkstat.
OperationHealth read_operation(Bytes status);
// A SAF-TE enclosure's configuration (the counts) and status (a byte per element).
void read_enclosure(Bytes config, Bytes status, EnclosureHealth* enclosure);
