// qusk: sends one SCSI command descriptor block at a time to a device through the
// device layer's pass-through request, optionally many times in a loop.
#pragma once

#include "bytes.h"
#include "device_layer.h"
#include "exit_status.h"
#include "scsi_codes.h"
#include "scsi_records.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

// ---------------------------------------------------------------------------------------------
// Constants
constexpr uint32_t maxbuffersize = 125952; // the largest data phase: 246 blocks
constexpr uint32_t QUSK_BLKSIZE = 512;     // the block size of every block count
constexpr uint32_t TRANSFER_BUFFER_SIZE = maxbuffersize + 512;
constexpr char OPTION_CHAR = '-';
constexpr const char* QUSK_VERSION = "QUSK v2.09 99-1-12";
// The controller's pass-through command: a device's CDB carried to a channel and target.
constexpr uint8_t OPCODE_PASS_THROUGH = 0x21;

// ---------------------------------------------------------------------------------------------
// The settings of one run, filled by the command line. The program's entry point keeps the
// one record of a run (run_qusk) and hands it to each piece that reads or changes it.
struct RunSettings {
    bool verbose = false;
    int debug = 0;
    bool unsafe = false;
    bool recalc = false;
    bool lbastamp = false;
    bool uaretry = true;
    bool timestamp = false;
    bool tape = false;
    bool rescan = false;
    bool getadd = false;
    bool esense = false;
    bool mtav = false;

    // The loop statistics: the summary on standard error (-stats), as JSON in a file
    // (-statsjson), the latency log (-latlog) and its picture (-latsvg); each file opened as
    // the option is met.
    bool stats = false;
    int statsjsonfd = -1;
    std::string statsjsonname;
    int latlogfd = -1;
    std::string latlogname;
    int latsvgfd = -1;
    std::string latsvgname;

    FILE* cdbfile = nullptr;
    std::string cdbfilename;
    bool cdbfromfile = false;
    FILE* txdatafile = nullptr;
    std::string txdatafilename;
    bool hexdata = false;
    bool binarydata = false;

    uint32_t txdatasize = 0;
    bool sizegiven = false;
    uint32_t loopcount = 1;
    uint32_t timeout = 60;
    std::optional<uint8_t> pattern;
    std::optional<uint32_t> sleep;
    std::optional<uint32_t> sleeprand;
    std::optional<uint32_t> seed;
    bool lbarandom = false; // lbabase and lbarand were given
    uint32_t lbabase = 0;
    uint32_t lbarand = 0;
    std::optional<uint32_t> sizerand;
    std::optional<uint32_t> inc;
    std::optional<uint32_t> trap;
    uint32_t lba = 0;
    uint32_t count = 0;
    bool readcmd = false;
    bool writecmd = false;
    bool datain = false;
    bool dataout = false;

    bool pt = false;
    uint8_t ptchan = 0;
    uint8_t pttgt = 0;
    uint8_t ptbuf = 0;
    bool ptbuffercmd = false;

    bool vu = false;
    std::string vuname;
    int32_t vulen = 0;
    DataDirection vudir = DataDirection::none; // the vendor-unique command's

    uint8_t cdb[12] = {};
    int cdbcount = 0;
    bool cdbset = false;
};

// ---------------------------------------------------------------------------------------------
// The option table: it drives both parse_options and help page 0.
enum OptionId {
    OPT_B,
    OPT_C,
    OPT_MTAV,
    OPT_ECHO,
    OPT_ESENSE,
    OPT_F,
    OPT_GETADD,
    OPT_H,
    OPT_H1,
    OPT_H2,
    OPT_IN,
    OPT_INC,
    OPT_INQ,
    OPT_LATLOG,
    OPT_LATSVG,
    OPT_LBA,
    OPT_LBARAND,
    OPT_N,
    OPT_OUT,
    OPT_P,
    OPT_PT,
    OPT_PTTUR,
    OPT_PTINQ,
    OPT_PTREADCAP,
    OPT_PTRB,
    OPT_PTWB,
    OPT_R,
    OPT_READCAP,
    OPT_RECALC,
    OPT_RESCAN,
    OPT_S,
    OPT_SEED,
    OPT_SIZERAND,
    OPT_SLEEP,
    OPT_SLEEPRAND,
    OPT_STATS,
    OPT_STATSJSON,
    OPT_T,
    OPT_TAPE,
    OPT_TIMESTAMP,
    OPT_TRAP,
    OPT_TUR,
    OPT_U,
    OPT_UNSAFE,
    OPT_V,
    OPT_VU,
    OPT_W,
    OPT_X,
    OPT_Z,
    OPT_CONTINUATION = 100,
};

struct OptionRow {
    const char* name;
    OptionId id;
    int args;
    const char* help;
};

inline constexpr OptionRow option_table[] = {
    {"-b", OPT_B, 1, "binaryfiletosend    = Binary input file."},
    {"-c", OPT_C, 1, "cdbFile             = SCSI cdb from a hex-ASCII file."},
    {"-mtav", OPT_MTAV, 0, "                    = Executes commands in mtav (Tervix) style."},
    {"-echo", OPT_ECHO, 0, "                    = Echo command line args."},
    {"-esense", OPT_ESENSE, 0, "                    = Extended sense, 20 bytes."},
    {"-f", OPT_F, 1, "fileToSend          = Hex input file. Line parsing is from the"},
    {"", OPT_CONTINUATION, 0, "                      first colon or the start of each line"},
    {"", OPT_CONTINUATION, 0, "                      until the next non-hex character."},
    {"-getadd", OPT_GETADD, 0, "                    = Shows hbtl addressing info, exits."},
    {"-h", OPT_H, 0, "                    = Help pages 0. Command Line options."},
    {"-h1", OPT_H1, 0, "                    = Help pages 1. Addressing Formats."},
    {"-h2", OPT_H2, 0, "                    = Help pages 2. Vendor Unique commands."},
    {"-in", OPT_IN, 0, "                    = Data phase IN direction."},
    {"-inc", OPT_INC, 1, "lbaIncVal           = Value to increment an LBA by."},
    {"-inq", OPT_INQ, 0, "                    = SCSI Inquiry."},
    {"-latlog", OPT_LATLOG, 1, "logFile             = Loop: one line per command, its latency."},
    {"-latsvg", OPT_LATSVG, 1, "svgFile             = Loop: picture of the latencies (SVG)."},
    {"-lba", OPT_LBA, 0, "                    = Seed data pattern with LBA."},
    {"-lbarand", OPT_LBARAND, 2, "lbaBase lbaRange    = Do random LBAs."},
    {"-n", OPT_N, 1, "loopCount           = Loopcount for repeating a command."},
    {"-out", OPT_OUT, 0, "                    = Data phase OUT direction."},
    {"-p", OPT_P, 1, "fillPattern         = Pattern for reads and writes."},
    {"-pt", OPT_PT, 2, "chan tgt            = Pass-Through device address."},
    {"-pttur", OPT_PTTUR, 2, "ch tgt              = Pass thru TUR."},
    {"-ptinq", OPT_PTINQ, 2, "ch tgt              = Pass thru Inquiry."},
    {"-ptreadcap", OPT_PTREADCAP, 2, "ch tgt              = Pass thru Read Capacity."},
    {"-ptrb", OPT_PTRB, 4, "ch tgt bufId len    = Pass thru read  buffer, SAF-TE."},
    {"-ptwb", OPT_PTWB, 3, "ch tgt len          = Pass thru write buffer, SAF-TE."},
    {"-r", OPT_R, 2, "lba count           = Read command."},
    {"-readcap", OPT_READCAP, 0, "                    = SCSI Read Capacity."},
    {"-recalc", OPT_RECALC, 0, "                    = Force recalc of the config2 checksum."},
    {"-rescan", OPT_RESCAN, 0, "                    = Delivers SCSI rescan info, exits."},
    {"-s", OPT_S, 1, "size                = Data phase size (decimal)."},
    {"-seed", OPT_SEED, 1, "value               = User specified seed."},
    {"-sizerand", OPT_SIZERAND, 1, "sizeMax             = Do random request size."},
    {"-sleep", OPT_SLEEP, 1, "mSecVal             = Inter-io delay."},
    {"-sleeprand", OPT_SLEEPRAND, 1, "mSecVal             = Random number inter-io delay."},
    {"-stats", OPT_STATS, 0, "                    = Loop statistics at the end, on stderr."},
    {"-statsjson", OPT_STATSJSON, 1, "jsonFile            = Loop statistics at the end, as JSON."},
    {"-t", OPT_T, 1, "timeOutValue        = Command T.O., default 60secs."},
    {"-tape", OPT_TAPE, 0, "                    = Tape device so use \\.\\TapeN."},
    {"-timestamp", OPT_TIMESTAMP, 0, "                    = Time stamp LBA locations."},
    {"-trap", OPT_TRAP, 1, "                    = #blocks over which to write the pattern."},
    {"-tur", OPT_TUR, 0, "                    = SCSI TUR."},
    {"-u", OPT_U, 0, "                    = Do not retry on UA condition."},
    {"-unsafe", OPT_UNSAFE, 0, "                    = Skip c: and SYSTEMDRIVE=X: checks."},
    {"-v", OPT_V, 0, "                    = Verbose."},
    {"-vu", OPT_VU, 1, "vendorUniqueCmd ... = SCSI cdb from names listed in -h2."},
    {"-w", OPT_W, 2, "lba count           = Write command."},
    {"-x", OPT_X, 1, "cdbBytes...         = Creates SCSI cdb."},
    {"-z", OPT_Z, 0, "                    = Internal debug ON."},
};
static_assert(std::size(option_table) == 51); // a new option: its OptionId and one more here

constexpr int OPTION_NOT_FOUND = 99;

// ---------------------------------------------------------------------------------------------
// The vendor-unique catalogue.
struct VuCommand {
    const char* name;
    unsigned opcode;
    unsigned flags; // bit 0: six-channel variant; bit 11: arguments, their count in bits 12-15
    int32_t length;
    DataDirection direction;
    const char* arg_help;
};
constexpr unsigned VU_SIX_CHANNEL = 0x1;
constexpr unsigned VU_HAS_ARGS = 0x800;
constexpr int VU_NOT_FOUND = 56;

// The number of arguments a command takes: flags bits 12 to 15 when it has any.
constexpr int vu_argument_count(const VuCommand& command) {
    return (command.flags & VU_HAS_ARGS) != 0 ? int(command.flags >> 12 & 0xf) : 0;
}

std::span<const VuCommand> vu_commands();
int find_vu_command(const std::string& name);
int build_vu_cdb(RunSettings& settings, int name_index, int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// The CDBs that an option builds from a template (-inq, -readcap, -tur, the -pt* family): the
// template bytes it writes from byte 0 (the others keep what an earlier option left), the CDB
// length it sets (0: left alone), its fixed data phase size, and what its arguments are.
constexpr unsigned BUILD_PASS_THROUGH = 0x1; // "ch tgt" arguments; the address in byte 3
constexpr unsigned BUILD_BUFFER_ID = 0x2;    // then the buffer ID, in byte 4
constexpr unsigned BUILD_LENGTH = 0x4;       // then the length, in bytes 7 and 8; a buffer command
constexpr unsigned BUILD_DATA_IN = 0x8;
constexpr unsigned BUILD_DATA_OUT = 0x10;
struct CdbBuilder {
    OptionId option;
    const char* name; // in the debug line
    int written;      // template bytes 0 to written - 1
    uint8_t bytes[10];
    int cdbcount;
    uint32_t txdatasize; // nonzero: the data phase size, as -s would give it
    unsigned flags;
};

const CdbBuilder* find_cdb_builder(OptionId option); // nullptr: the option builds none here
// The option's CDB into the template, its arguments taken from argv[index + 1] on. Returns
// the index of the last argument taken.
int build_cdb(RunSettings& settings, const CdbBuilder& builder, int index, char** argv);
// The pass-through address byte of -pt and its family: the channel in the high four bits.
uint8_t pt_address(const RunSettings& settings);

// ---------------------------------------------------------------------------------------------
// The command driver
[[noreturn]] void error_exit(const std::string& message, int code);
void print_system_message(int error);
void reopen_stderr();
// -mtav: error_exit writes its line to standard output from here on.
void send_errors_to_stdout();
// -v: error_exit shows the backend's account of a system error before its line.
void show_backend_detail(bool on);
uint8_t* alloc_transfer_buffer(uint32_t size, uint32_t mask);
// printf-style formatting into a message of any length.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void run_qusk(int argc, char** argv);
// "--help", "--version" or "--completion-tables" as the only argument: page 0, the version or
// the tables printed, and the process ends with status 0, before sense.dat or a backend is
// touched. Returns otherwise.
void answer_help_or_version(int argc, char** argv);

// Every end of a run goes through end_run, which hands the status to the exit handler. The
// default handler is the process's end: it closes standard output, checking that everything
// reached it ("Error writing stdout." and STATUS_WRITE_FAILED in place of a status the shell
// would see as 0 when it did not, or when a sense block was lost), and calls std::exit. A
// harness that drives qusk's pieces in its own process sets a handler that throws an exception
// of its own, and catches it: what was printed and the status are those of the program, only
// the process goes on (with standard output still open). A handler must not return.
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler); // nullptr: the default handler again
[[noreturn]] void end_run(int status);

// The files of the run (sense.dat, errout.dat) and the standard streams on the system:
// output_file.h.

// The command line
void parse_options(RunSettings& settings, int argc, char** argv);
int find_option(const char* arg);
[[noreturn]] void missing_argument(const char* option);
uint32_t convert_number(const char* text); // automatic base
uint32_t convert_hex(const char* text);
uint8_t convert_byte(const char* text); // the low eight bits of convert_hex
// A data phase size against the largest: "Size too big. Limit=125952." ends the run.
void check_size(uint32_t bytes);

// Device access
struct DeviceTarget {
    DeviceHandle handle = 0;
    uint8_t bus = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
};
DeviceTarget open_device(const RunSettings& settings, const char* port_name);
uint32_t query_adapter(const RunSettings& settings, DeviceHandle handle);
void print_inquiry_table(FILE* out, Bytes inquiry);
void print_hbtl(Bytes address);

// Help pages
void usage(int page);
// --version: "qusk (qusk-kit) KIT-VERSION", then qusk's own version text, each on a line.
void print_version();
// --completion-tables: "option NAME COUNT" for each option of the table, then "vu NAME COUNT"
// for each command of the catalogue, COUNT the arguments it takes; one a line.
void print_completion_tables();

// ---------------------------------------------------------------------------------------------
// SENSE.DAT, open for the whole run: each sense block is written to it whole as it is
// reported, so a run that is stopped leaves whole blocks only.
struct SenseFile {
    int fd = -1;
    bool lost = false; // a block could not be written
};

// The request of a run: the pass-through record sent on every pass, the device it goes to,
// the transfer buffer, SENSE.DAT, and whether the command's data goes to standard output.
struct LoopStatistics;
struct Request {
    ScsiPassThroughDirectWithBuffer record; // zero-filled by build_request
    DeviceTarget device;
    MutableBytes buffer;                  // the transfer buffer, TRANSFER_BUFFER_SIZE bytes
    SenseFile sense;                      // SENSE.DAT
    bool readoutput = false;              // a reading command: its data goes to standard output
    LoopStatistics* statistics = nullptr; // the loop's, when they are asked for: every command
};

// Request and completion
void build_request(Request& request, RunSettings& settings);
void setup_data_phase(Request& request, RunSettings& settings);
void send_request(Request& request, const RunSettings& settings);
// The completion of a pass: the sense of a status other than GOOD, and with `verbose` the
// status, the counts and the record of a GOOD one.
void report_completion(bool ok, uint32_t returned, const ScsiPassThroughDirectWithBuffer& record,
                       uint32_t size, SenseFile& sense, bool verbose);
void print_sense(const ScsiPassThroughDirectWithBuffer& record, SenseFile& sense);
// The data read, to standard output's descriptor after whatever stdio still holds for it:
// the count of bytes that reached it (less than the data's size when a write failed).
size_t write_data(Bytes data);
// The 16-column dump of the first `count` bytes (at most all of them).
void hex_dump(FILE* out, Bytes bytes, size_t count);

// Hex-ASCII files: the bytes of the whole stream into `buffer`, whose size is the limit.
// Returns the count stored, or 0 when the stream holds more bytes than the limit, is longer
// than HEX_FILE_INPUT_LIMIT characters, or could not be read to its end.
constexpr size_t HEX_FILE_INPUT_LIMIT = 4 * 1024 * 1024;
uint32_t read_hex_file(FILE* stream, MutableBytes buffer);

// The repeat loop
struct ReadCheck {
    int result = 0; // 0 as expected, 1 a byte differs from the pattern, 2 a wrong LBA stamp
    uint32_t block = 0;
    uint32_t offset = 0; // from the start of the transfer
};
void fill_pattern(const RunSettings& settings, MutableBytes buffer);
// The passes. While they run, SIGUSR1 asks for a line of progress on standard error, and
// on a terminal a display of it is kept up to date on one line (see repeat_loop.cpp).
void run_loop(Request& request, RunSettings& settings);
// Takes the progress display off the screen, if it is there: whatever writes to standard
// error while a loop may run calls it first.
void clear_progress();
void stamp_blocks(const RunSettings& settings, MutableBytes buffer);
ReadCheck check_read_data(Bytes buffer, uint32_t count, uint8_t pattern, bool stamps, uint32_t lba);
void seed_random(uint32_t seed);
int32_t random_below(uint32_t n);
void store_lba(const RunSettings& settings, uint32_t value, MutableBytes cdb);
unsigned config2_checksum(Bytes record);
void recalc_checksum(const RunSettings& settings, MutableBytes record);
