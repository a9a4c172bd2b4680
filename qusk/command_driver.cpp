// qusk's command driver: the order of a run, the one way a run ends on an error, and the
// process exit status.
#include "qusk.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

RunSettings settings;

namespace {

// SENSE.DAT, open for the whole run.
FILE* sense_file = nullptr;

// The request of the run, with the transfer buffer; both kept until the process ends.
Request request;

// A help request in the port-name position: "-h", "-h1", "-h2"; anything else after
// "-h" is not an option.
[[noreturn]] void port_name_help(const char* arg) {
    int page = 0;
    if (arg[2] == '1')
        page = 1;
    else if (arg[2] == '2')
        page = 2;
    else if (arg[2] != '\0')
        error_exit(format_message("Option <%s> not supported.\n", arg), 269);
    usage(page);
    std::exit(256);
}

} // namespace

std::string format_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(len > 0 ? size_t(len) : 0, '\0');
    if (len > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

void error_exit(const std::string& message, int code) {
    int offset = 0;
    bool from_system = false;
    if (code == STATUS_SYSTEM_ERROR) {
        code = last_error();
        offset = SYSTEM_ERROR_OFFSET;
        from_system = true;
    }
    if (settings.mtav) {
        std::printf("Error %d, %s", code, message.c_str());
    } else {
        std::fprintf(stderr, "Error %d, %s", code, message.c_str());
        if (from_system) print_system_message(code);
    }
    std::exit(code + offset);
}

void print_system_message(int error) {
    char text[80];
    if (system_message(error, text, sizeof text))
        std::fprintf(stderr, "%s\n", text);
    else
        std::fprintf(stderr, "Format message failed.  Error: %d\n", last_error());
}

void reopen_stderr() {
    if (std::freopen("errout.dat", "wb", stderr) == nullptr) {
        std::fprintf(stderr, "Could not reopen stderr.\n");
        std::exit(272);
    }
}

uint8_t* alloc_transfer_buffer(uint32_t size, uint32_t mask) {
    // Zero-filled, so no stale memory is ever sent to a device; never freed.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(size_t(size) + mask, 1));
    if (block == nullptr) error_exit("Memory allocation error.\n", 264);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    return block + (((address + mask) & ~uintptr_t(mask)) - address);
}

int run_qusk(int argc, char** argv) {
    sense_file = std::fopen("sense.dat", "wb");
    if (sense_file == nullptr) {
        std::fprintf(stderr, " Couldn't open SENSE.DAT for writing.\n");
        std::exit(259);
    }
    settings = RunSettings{};

    if (argc < 2 || std::strcmp(argv[1], "/?") == 0) {
        usage(0);
        std::exit(256);
    }
    if (std::strncmp(argv[1], "-h", 2) == 0) port_name_help(argv[1]);

    parse_options(argc, argv);

    request.device = open_device(argv[1]);
    const uint32_t alignment_mask = query_adapter(request.device.handle);
    request.sense_file = sense_file;

    build_request(request); // with the time-out
    request.buffer = MutableBytes(alloc_transfer_buffer(TRANSFER_BUFFER_SIZE, alignment_mask),
                                  TRANSFER_BUFFER_SIZE);
    setup_data_phase(request); // with the -recalc step
    fill_pattern(request.buffer);
    // Standard output has no text mode here: it is binary already, and cannot fail to be.
    run_loop(request);

    std::fclose(stdout);
    std::fclose(stderr);
    std::fclose(sense_file);
    return request.record.sptd.ScsiStatus;
}
