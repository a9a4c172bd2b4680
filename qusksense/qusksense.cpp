// qusksense: decodes SCSI sense data, the blocks of a sense.dat or bytes given in hex, with
// sg3-utils' library. This is its command line.
#include "kit_version.h"
#include "sense_input.h"
#include "sense_json.h"
#include "sense_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const program_name = "qusksense";
constexpr int EXIT_DECODED = 0;
constexpr int EXIT_INPUT = 1; // an input that cannot be read, or output that cannot be written
constexpr int EXIT_USAGE = 2;

void usage() {
    // The three %zu take the limits in the order they are passed, so the help follows the
    // constants: a new bound needs no edit here, but a moved line of text needs its argument moved
    // too. The result of printf is not looked at, since exit_after_output finds a failed write.
    std::printf("Usage: qusksense [-v] [-l N] [FILE]\n"
                "       qusksense [-v] -x HEX...\n"
                "       qusksense --help | --version\n"
                "Decodes SCSI sense data with sg3-utils' library: the sense key, the additional\n"
                "sense code and qualifier, the information field and the sense-key specific\n"
                "field of each block.\n"
                "\n"
                "  FILE            sense.dat as qusk writes it: the sense blocks of a run, in\n"
                "                  order (default: sense.dat in the current directory; - reads\n"
                "                  standard input); a regular file of at most %zu bytes\n"
                "  -x, --hex       one block, in hex on the command line: \"70 00 05 00\" or\n"
                "                  \"70000500\", at most %zu bytes\n"
                "  -l, --length N  the sense length the run asked for, 1 to %zu (qusk asks for\n"
                "                  14, 20 with -esense); without it 14, or 20 when only that\n"
                "                  divides FILE into whole blocks\n"
                "  -v, --verbose   also the library's own description of each block\n"
                "      --json      the blocks as one JSON document (docs/json.md)\n"
                "  -h, --help      this help\n"
                "  -V, --version   the version\n"
                "\n"
                "Each block: \"sense N: L bytes\", its bytes in hex, its format, sense key and\n"
                "asc/ascq, then the information field (when VALID), the FILEMARK, EOM and ILI\n"
                "flags, the command-specific information and the sense-key specific field,\n"
                "each when the block holds it. Blocks are separated by an empty line.\n"
                "\n"
                "Exit status: 0 decoded, 1 an input that cannot be read or output that cannot\n"
                "be written, 2 a usage error.\n",
                INPUT_LIMIT, SENSE_MOST, SENSE_MOST);
}

// Ends the process with `status` once standard output is written whole; when it cannot be
// (a write failed before, or the last flush or the close fails), with status 1 and a message
// on standard error.
[[noreturn]] void exit_after_output(int status) {
    // The stream's error flag stays set after a failed write, but the error number of that moment
    // is lost by now. `error` therefore stays 0 and the message below gives no reason, unless the
    // flush fails as well and supplies one.
    bool failed = std::ferror(stdout) != 0; // a write failed before
    int error = 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    // EBADF from the close after a clean flush: standard output was never open, and nothing
    // was written to it.
    errno = 0;
    // The close runs whatever happened before, but once a failure is noted its error is not
    // replaced by the close's.
    if (std::fclose(stdout) != 0 && !failed && errno != EBADF) {
        failed = true;
        error = errno;
    }
    if (failed) {
        if (error != 0)
            std::fprintf(stderr, "%s: cannot write the output: %s\n", program_name,
                         std::strerror(error));
        else
            std::fprintf(stderr, "%s: cannot write the output\n", program_name);
        // Lost output outweighs the status asked for: a decoded run and a usage error both end
        // with 1 then.
        status = EXIT_INPUT;
    }
    std::exit(status);
}

// As this does not return, its callers carry on without a return or break of their own, and the
// checks in main may rely on what the earlier ones refused.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program_name, message.c_str(), program_name);
    exit_after_output(EXIT_USAGE);
}

[[noreturn]] void input_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    exit_after_output(EXIT_INPUT);
}

// -l's argument: a decimal number from 1 to SENSE_MOST; 0 when it is none.
size_t parse_length(const char* text) {
    size_t value = 0;
    if (*text == '\0') return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        // Digits only: a sign, a blank or a 0x prefix makes the whole argument invalid. Leading
        // zeros pass, so "014" is 14.
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + size_t(*c - '0');
        // Checked after each digit and not at the end, so `value` cannot overflow however long the
        // argument is: it is at most 263 before the step and 2639 after it. "0" falls out as 0,
        // which the caller treats as invalid too.
        if (value > SENSE_MOST) return 0;
    }
    return value;
}

// The records as text, or with `json` as one JSON document.
void print_records(const std::vector<uint8_t>& bytes, const std::vector<SenseRecord>& records,
                   bool library, bool json) {
    if (json) {
        // One document needs all its records, so they are decoded first and written in one go,
        // while the text form below writes block by block. With no records the document is still
        // written, with an empty list.
        std::vector<DecodedSense> fields;
        for (const SenseRecord& r : records)
            fields.push_back(decode_record(bytes.data() + r.offset, r.length, library));
        print_records_json(stdout, fields, library); // a failed write shows at the exit
        return;
    }
    if (records.empty()) {
        std::printf("no sense data\n");
        return;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) std::printf("\n");
        print_record(stdout, i + 1, bytes.data() + records[i].offset, records[i].length, library);
    }
}

// FILE, or standard input for "-": its bytes, or the end of the run with status 1.
std::vector<uint8_t> read_file(const std::string& name, const std::string& shown) {
    // Standard input is read as it is, so a pipe will do there; the demand for a regular file is
    // made by open_input, for a named file only.
    int fd = STDIN_FILENO;
    int error = 0;
    if (name != "-") {
        fd = open_input(name.c_str(), &error);
        // An error of 0 is open_input's sign for something other than a regular file. It has to be
        // tested before the general case, where strerror(0) would report no error at all.
        if (fd < 0 && error == 0) input_error(shown + ": not a regular file");
        if (fd < 0) input_error("cannot open " + shown + ": " + std::strerror(error));
    }
    std::vector<uint8_t> bytes;
    const ReadResult result = read_input(fd, INPUT_LIMIT, &bytes, &error);
    // Closed before the result is looked at, since input_error ends the process. The read's error
    // number is kept in `error`, so the close cannot overwrite it as it could errno.
    if (fd != STDIN_FILENO) close(fd);
    if (result == ReadResult::TooLong)
        input_error(shown + ": holds more than " + std::to_string(INPUT_LIMIT) +
                    " bytes, the most qusksense reads");
    if (result == ReadResult::Failed)
        input_error("cannot read " + shown + ": " + std::strerror(error));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    // Each long option returns its short letter, so one switch serves both. 'j' is missing from
    // the short options given to getopt_long, which leaves --json without a short form.
    static const option long_options[] = {
        {"hex", no_argument, nullptr, 'x'},
        {"length", required_argument, nullptr, 'l'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"json", no_argument, nullptr, 'j'},
        {nullptr, 0, nullptr, 0},
    };
    bool hex = false, library = false, help = false, version = false, json = false;
    size_t length = 0; // 0: not given
    // Silences getopt_long's own messages. Together with the colon that starts the short options,
    // which makes a missing argument return ':' and not '?', it leaves the wording and the exit
    // status to usage_error.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":xl:vhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'x':
            hex = true;
            break;
        case 'l':
            length = parse_length(optarg);
            if (length == 0)
                usage_error(std::string("-l: '") + optarg + "' is not a number from 1 to " +
                            std::to_string(SENSE_MOST));
            break;
        case 'v':
            library = true;
            break;
        case 'h':
            help = true;
            break;
        case 'V':
            version = true;
            break;
        case 'j':
            json = true;
            break;
        case ':':
            // getopt_long has already stepped past the option, so the word before optind is the
            // one that lacks its argument, as it was typed: -l or --length.
            usage_error(std::string(argv[optind - 1]) + " needs an argument");
        default:
            // For an unknown short option optopt holds its letter, which may stand inside a group
            // such as -vz. For an unknown long option it is 0, and the whole word is quoted from
            // argv.
            if (optopt != 0) usage_error(std::string("unknown option '-") + char(optopt) + "'");
            usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // Acted on only after all options are parsed, so a bad option beside --help is still a usage
    // error. Help wins when --version is given too.
    if (help) {
        usage();
        exit_after_output(EXIT_DECODED);
    }
    if (version) {
        std::printf("%s (qusk-kit) %s\n", program_name, QUSK_KIT_VERSION);
        exit_after_output(EXIT_DECODED);
    }
    // GNU getopt_long moves the operands behind the options as it goes, so this takes them also
    // when they were typed between options.
    const std::vector<std::string> operands(argv + optind, argv + argc);

    if (hex) {
        // 0 can stand for "not given" because the option's case above refuses a parsed length of
        // 0.
        if (length != 0) usage_error("-l is for a file, not for -x");
        std::vector<uint8_t> bytes;
        std::string bad;
        if (!parse_hex(operands, &bytes, &bad)) usage_error("'" + bad + "' is not hex bytes");
        if (bytes.empty()) usage_error("-x needs the sense bytes");
        if (bytes.size() > SENSE_MOST)
            usage_error("more than " + std::to_string(SENSE_MOST) + " sense bytes");
        // All the bytes form one record from offset 0. They are not split by their additional
        // length, so bytes beyond it stay in the block that is shown.
        print_records(bytes, {{0, bytes.size()}}, library, json);
        exit_after_output(EXIT_DECODED);
    }

    if (operands.size() > 1) usage_error("one FILE at most");
    const std::string name = operands.empty() ? "sense.dat" : operands[0];
    const std::string shown = name == "-" ? "standard input" : name;
    const std::vector<uint8_t> bytes = read_file(name, shown);
    // split_sense_file overwrites this with the length it chose, which the second message below
    // reports. When -l was given it keeps that length.
    size_t asked = length;
    const SenseSplit split =
        length != 0 ? split_records(bytes, length) : split_sense_file(bytes, &asked);
    // A warning only: the records are still printed and the run ends as decoded. It goes to
    // standard error, so the text or JSON on standard output stays whole.
    if (!split.whole) {
        if (length != 0)
            std::fprintf(stderr, "%s: %s: not whole sense blocks of at most %zu bytes\n",
                         program_name, shown.c_str(), length);
        else
            std::fprintf(stderr,
                         "%s: %s: not whole sense blocks of at most %zu or %zu bytes; read "
                         "as blocks of at most %zu\n",
                         program_name, shown.c_str(), QUSK_SENSE_LENGTH, QUSK_EXTENDED_SENSE_LENGTH,
                         asked);
    }
    print_records(bytes, split.records, library, json);
    exit_after_output(EXIT_DECODED);
}
