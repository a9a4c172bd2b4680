// qusk's command driver: the order of a run, the one way a run ends on an error, the files
// of the run, and the process exit status. The run's settings and request live on run_qusk's
// stack and are handed down; only what the end of a run needs from any depth is kept here.
#include "qusk.h"

#include "output_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// What the end of a run needs wherever it is reached from (error_exit deep in a piece, the
// exit handler, which takes the status alone): where error_exit writes, and SENSE.DAT, whose
// lost block makes a run that ends 0 end STATUS_WRITE_FAILED.
struct RunEnd {
    bool errors_to_stdout = false; // -mtav
    bool backend_detail = false;   // -v
    const SenseFile* sense = nullptr;
};

RunEnd run_end;

// The end of the process, the default exit handler. Standard output is closed here, so that
// a failure to write what stdio still held, or to close it, is seen: the run does not end
// with a status the shell sees as 0 after output was lost.
[[noreturn]] void exit_process(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const bool clean = std::ferror(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0;
    const bool written = flushed && clean && closed;
    if (!written) std::fprintf(stderr, "Error writing stdout.\n");
    const bool lost = run_end.sense != nullptr && run_end.sense->lost;
    if ((!written || lost) && (status & 0xff) == 0) status = STATUS_WRITE_FAILED;
    std::exit(status);
}

ExitHandler exit_handler = exit_process;

// A file of the run that could not be opened: the run's own line, then why.
[[noreturn]] void open_failed(const char* line, int error, int status) {
    std::fputs(line, stderr);
    if (error == 0)
        std::fprintf(stderr, "Not a regular file\n");
    else
        print_system_message(error);
    end_run(status);
}

// A help request in the port-name position: "-h", "-h1", "-h2"; anything else after
// "-h" is not an option.
[[noreturn]] void port_name_help(const char* arg) {
    int page = 0;
    if (arg[2] == '1')
        page = 1;
    else if (arg[2] == '2')
        page = 2;
    else if (arg[2] != '\0')
        error_exit(format_message("Option <%s> not supported.\n", arg), STATUS_USAGE);
    usage(page);
    end_run(STATUS_HELP);
}

} // namespace

void set_exit_handler(ExitHandler handler) {
    exit_handler = handler != nullptr ? handler : exit_process;
}

void end_run(int status) {
    exit_handler(status);
    std::abort(); // a handler that returns is a fault of the handler
}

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
    clear_progress();
    int offset = 0;
    bool from_system = false;
    if (code == STATUS_SYSTEM_ERROR) {
        code = last_error();
        offset = SYSTEM_ERROR_OFFSET;
        from_system = true;
        // With -v, the backend's own account of the failure first (the Linux backend's host
        // and driver status), as its notices come before qusk's report.
        const std::string detail = last_detail();
        if (run_end.backend_detail && !detail.empty())
            std::fprintf(stderr, "qusk: %s\n", detail.c_str());
    }
    if (run_end.errors_to_stdout) {
        std::printf("Error %d, %s", code, message.c_str());
    } else {
        std::fprintf(stderr, "Error %d, %s", code, message.c_str());
        if (from_system) print_system_message(code);
    }
    end_run(code + offset);
}

void print_system_message(int error) {
    char text[80];
    int failure = 0;
    if (system_message(error, text, sizeof text, &failure))
        std::fprintf(stderr, "%s\n", text);
    else
        std::fprintf(stderr, "Format message failed.  Error: %d\n", failure);
}

void send_errors_to_stdout() {
    run_end.errors_to_stdout = true;
}

void show_backend_detail(bool on) {
    run_end.backend_detail = on;
}

void reopen_stderr() {
    // Opened like sense.dat, then put in the place of standard error; a failure is reported
    // on standard error as it was.
    int error = 0;
    const int fd = open_output_file("errout.dat", &error);
    if (fd < 0) open_failed("Could not reopen stderr.\n", error, STATUS_REOPEN_STDERR);
    std::fflush(stderr);
    if (!replace_stderr(fd, &error))
        open_failed("Could not reopen stderr.\n", error, STATUS_REOPEN_STDERR);
    std::clearerr(stderr);
}

uint8_t* alloc_transfer_buffer(uint32_t size, uint32_t mask) {
    // Zero-filled, so no stale memory is ever sent to a device; never freed.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(size_t(size) + mask, 1));
    if (block == nullptr) error_exit("Memory allocation error.\n", STATUS_NO_MEMORY);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    return block + (((address + mask) & ~uintptr_t(mask)) - address);
}

void answer_help_or_version(int argc, char** argv) {
    if (argc != 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        usage(0);
        end_run(0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        print_version();
        end_run(0);
    }
    if (std::strcmp(argv[1], "--completion-tables") == 0) {
        print_completion_tables();
        end_run(0);
    }
}

void run_qusk(int argc, char** argv) {
    fill_closed_standard_streams(); // before sense.dat or a device could take their numbers
    // The request of the run, with the transfer buffer and SENSE.DAT, and its settings: kept
    // until the process ends, as the run ends through end_run.
    Request request;
    RunSettings settings;
    run_end = RunEnd{.errors_to_stdout = false, .backend_detail = false, .sense = &request.sense};
    int error = 0;
    request.sense.fd = open_output_file("sense.dat", &error);
    if (request.sense.fd < 0)
        open_failed(" Couldn't open SENSE.DAT for writing.\n", error, STATUS_SENSE_FILE);

    if (argc < 2 || std::strcmp(argv[1], "/?") == 0) {
        usage(0);
        end_run(STATUS_HELP);
    }
    if (std::strncmp(argv[1], "-h", 2) == 0) port_name_help(argv[1]);

    parse_options(settings, argc, argv);
    show_backend_detail(settings.verbose);

    request.device = open_device(settings, argv[1]);
    const uint32_t alignment_mask = query_adapter(settings, request.device.handle);

    build_request(request, settings); // with the time-out
    request.buffer = MutableBytes(alloc_transfer_buffer(TRANSFER_BUFFER_SIZE, alignment_mask),
                                  TRANSFER_BUFFER_SIZE);
    setup_data_phase(request, settings); // with the -recalc step
    fill_pattern(settings, request.buffer);
    // Standard output has no text mode here: it is binary already, and cannot fail to be.
    run_loop(request, settings);

    end_run(request.record.sptd.ScsiStatus);
}
