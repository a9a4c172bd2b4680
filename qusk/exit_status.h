// qusk's own exit statuses: above the SCSI status byte of the last command (0 to 255), which
// is the status of a run that sent one. The table of qusk(1)'s EXIT STATUS, name by name.
#pragma once

constexpr int STATUS_HELP = 256;           // a help page was printed
constexpr int STATUS_SENSE_FILE = 259;     // sense.dat could not be opened as a regular file
constexpr int STATUS_CDB_FILE = 260;       // the -c file could not be opened
constexpr int STATUS_DATA_FILE = 261;      // the -f or -b file could not be opened
constexpr int STATUS_TOO_BIG = 263;        // a size above its limit (-s, -r, -w, -trap, ...)
constexpr int STATUS_NO_MEMORY = 264;      // the transfer buffer could not be allocated
constexpr int STATUS_NO_CDB_MEMORY = 265;  // the -c buffer could not be allocated
constexpr int STATUS_BAD_CDB_FILE = 266;   // the -c file holds no 6, 10 or 12-byte CDB, or no hex
constexpr int STATUS_BAD_DATA_FILE = 267;  // the -f file holds no bytes, or no hex
constexpr int STATUS_BINARY_OUTPUT = 268;  // standard output could not be set to binary
constexpr int STATUS_USAGE = 269;          // an option, argument or port name qusk does not know
constexpr int STATUS_UNKNOWN_VU = 270;     // a vendor-unique command not in the catalogue
constexpr int STATUS_SYSTEM_DRIVE = 271;   // the system-drive guard refused a drive letter
constexpr int STATUS_REOPEN_STDERR = 272;  // -mtav could not reopen standard error
constexpr int STATUS_WRITE_FAILED = 273;   // data read, sense data or text lost on its way out
constexpr int STATUS_NO_BACKEND = 274;     // the environment names no backend qusk can use
constexpr int STATUS_SHORT_TRANSFER = 275; // a write, or a checked read, moved less than asked
constexpr int STATUS_STATS_FILE = 276; // a -statsjson, -latlog or -latsvg file could not be opened
constexpr int STATUS_MISCOMPARE = 300; // read-back verification found a miscompare

// error_exit's code for a system call that failed: the status is SYSTEM_ERROR_OFFSET plus
// the system's last error number.
constexpr int STATUS_SYSTEM_ERROR = 301;
constexpr int SYSTEM_ERROR_OFFSET = 512;
