// qusklab: creates, shows and resets the simulated lab, injects its faults and keeps its
// trace.
//
// Exit statuses: 0 success, 1 failure, 2 usage error.
#include "controller/firmware.h"
#include "kit_version.h"
#include "lab_description.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "lab_faults.h"
#include "lab_files.h"
#include "lab_session.h"
#include "lab_show.h"
#include "lab_text.h"
#include "lab_trace.h"
#include "port_name.h"
#include "serve/serve.h"
#ifndef _WIN32
#include "serve/serve_control.h"
#include "serve/serve_iscsi.h"
#include "serve/serve_snapshot.h"
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shell scripts can tell the two apart: usage_error ends with EXIT_USAGE for a bad command line,
// failed with EXIT_FAILED for a lab that could not be read or changed.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The usage: this synopsis, each command's lines (its row of COMMANDS), then these options.
constexpr const char* USAGE_SYNOPSIS =
    "Usage: qusklab [--lab DIR] create | reset | show | clear | rebuild\n"
    "       qusklab [--lab DIR] fail-open PATH ERRNO [--count N]\n"
    "       qusklab [--lab DIR] fail-query rescan|inquiry|address|capabilities ERRNO [--count N]\n"
    "       qusklab [--lab DIR] fault A:B:T:L|PORT KIND [ARGUMENTS] [--ili] [--count N]\n"
    "       qusklab [--lab DIR] trace [clear | on | off]\n"
    "       qusklab [--lab DIR] serve [--fabric loop | --fabric iscsi [--portal ADDR:PORT]\n"
    "                                 [--no-auth]]\n"
    "       qusklab -h | --help | --version\n"
    "\n"
    "Keeps the simulated lab that qusk runs against when QUSK_LAB names its directory.\n"
    "\n";

constexpr const char* USAGE_OPTIONS =
    "  --lab DIR   the lab's directory; without it, $QUSK_LAB\n"
    "  --count N   the fault fires N times (1 to 1000000), then it is gone; without it, it\n"
    "              fires until cleared\n"
    "  --fabric F  serve's fabric: loop (tcm_loop, a SCSI host of this machine; the\n"
    "              default) or iscsi (an iSCSI target)\n"
    "  --portal ADDR:PORT  the iSCSI target's portal (default 127.0.0.1:3260)\n"
    "  --no-auth   the iSCSI target lets initiators in without CHAP\n"
    "  ERRNO       an error number from 1 to 4095, or one of these names:\n";

// What `fault A:B:T:L KIND` says when KIND is given the wrong number of arguments, in
// Fault::DeviceFault order.
constexpr const char* FAULT_ARGUMENTS[] = {
    "fault ua needs N, the number of unit attentions",
    "fault busy takes no arguments",
    ("fault check needs SENSE, the sense bytes as hex pairs in one argument (such as \"70 00 05 "
     "00\")"),
    "fault medium needs FIRST and LAST, the first and the last bad LBA",
    "fault nosense takes no arguments",
    "fault short needs BYTES, the most a command moves",
    "fault fail needs ERRNO",
    "fault delay needs MS, the milliseconds the device takes before it answers",
};

// `print` is what a bare `trace` does; main changes it when a second word is given.
enum class TraceAction { print, clear, on, off };

// A device's address as qusk's HBT[t]L port name gives it (port_name.h), within the lab's
// bounds. False for anything else.
bool parse_port_name(const std::string& text, Fault* fault) {
    PortName name;
    if (!parse_port_name(text, &name)) return false;
    const unsigned adapter = name.adapter, bus = name.bus, target = name.target, lun = name.lun;
    if (adapter > LAB_MAX_ADAPTER || bus > LAB_MAX_BUS || target > LAB_MAX_TARGET ||
        lun > LAB_MAX_LUN)
        return false;
    fault->adapter = adapter;
    fault->bus = bus;
    fault->target = target;
    fault->lun = lun;
    fault->channel = false;
    return true;
}

[[noreturn, gnu::format(LAB_PRINTF, 1, 2)]] void usage_error(const char* fmt, ...) {
    std::fputs("qusklab: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputs("\nUse 'qusklab -h' for help.\n", stderr);
    std::exit(EXIT_USAGE);
}

// std::exit does not run the destructors of local objects, so a caller's LabDirectory is not
// destroyed on this path. Work that must be finished before the program ends cannot be left to a
// destructor there.
[[noreturn]] void failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(EXIT_FAILED);
}

[[noreturn]] void failed(const LabError& failure) {
    failed(failure.message);
}

// Ends qusklab with the failure's message, status 1, when there is one.
void check(const LabError& failure) {
    if (failure) failed(failure);
}

// The lab directory DIR, opened and checked, holding a lab.
void require_lab(LabDirectory& lab, const std::string& dir) {
    // One message serves two cases: the directory is missing (ENOENT from the open), or it is
    // there but holds no lab. Other open failures keep their own message.
    const std::string none =
        "qusklab: " + dir + " holds no lab (qusklab create makes the default one)";
    if (LabError failure = lab.open(dir, false)) {
        if (failure.error == ENOENT) failed(none);
        failed(failure);
    }
    if (!lab_exists(lab)) failed(none);
}

// Opens DIR, making it (and the directories above it) when it is missing.
void make_lab(LabDirectory& lab, const std::string& dir) {
    check(lab.open(dir, true));
}

// Takes the lab's lock without waiting: true when it is taken. Otherwise the lab is busy and
// the caller either finds it served or waits with wait_for_lock.
bool lock_at_once(LabDirectory& lab) {
    bool busy = false;
    check(lab.lock(false, &busy));
    return !busy;
}

void wait_for_lock(LabDirectory& lab) {
    std::fprintf(stderr, "%s\n", lab.lock_waiting_notice().c_str());
    std::fflush(stderr);
    check(lab.lock(true));
}

// Takes the lab's lock, saying so first when another run holds it.
void lock(LabDirectory& lab) {
    if (!lock_at_once(lab)) wait_for_lock(lab);
}

// Takes the lab's lock or, while a qusklab serve holds the lab, reads the snapshot the serve
// keeps of it (serve_snapshot.h) instead of waiting: true then.
bool lock_or_read_snapshot(LabDirectory& lab, std::string* state, TraceSnapshot* trace) {
    if (lock_at_once(lab)) return false;
#ifndef _WIN32
    if (lab_served(lab)) {
        const LabError failure = read_serve_snapshot(lab, state, trace);
        if (!failure) return true;
        if (failure.error != ENOENT) failed(failure);
    }
#else
    (void)state;
    (void)trace;
#endif
    wait_for_lock(lab);
    return false;
}

// Takes the lab's lock or, while a qusklab serve holds the lab, hands it the change (a
// request of serve_control.h) to make in its session: true then, once it made it.
bool lock_or_hand_to_serve(LabDirectory& lab, const std::string& request) {
    if (lock_at_once(lab)) return false;
#ifndef _WIN32
    if (lab_served(lab)) {
        check(ask_serve(lab, request));
        return true;
    }
#else
    (void)request;
#endif
    wait_for_lock(lab);
    return false;
}

void create(const std::string& dir) {
    LabDirectory lab;
    make_lab(lab, dir);
    lock(lab);
    // Looked up under the lock. Of two creates started together, the second waits, then finds the
    // first one's lab and is refused, so it does not write over it.
    if (lab_exists(lab))
        failed("qusklab: " + dir +
               " already holds a lab (qusklab reset puts the default lab back)");
    check(write_default_lab(lab));
}

void reset(const std::string& dir) {
    LabDirectory lab;
    make_lab(lab, dir);
    // One lock covers the removal and the new lab, so a run that waits for the lock does not get
    // it halfway. make_lab is used and not require_lab, so reset also works in a directory that
    // holds no lab yet.
    lock(lab);
    // A failure in any of these steps ends the program there, and what the earlier steps removed
    // stays removed. Running reset again starts over from the first step.
    check(remove_controller_files(lab));
    check(remove_lab_files(lab));
    check(write_default_lab(lab));
}

void clear(const std::string& dir) {
    LabDirectory lab;
    require_lab(lab, dir);
    if (lock_or_hand_to_serve(lab, "clear")) return;
    check(write_lab_faults(lab, {}));
}

void add_fault(const std::string& dir, const Fault& fault) {
    LabDirectory directory;
    require_lab(directory, dir);
    Lab lab;
    std::vector<Fault> faults;
    if (fault.kind == Fault::Kind::device) {
        check(read_lab_description(directory, &lab));
        bool there = false;
        for (const Adapter& a : lab.adapters) {
            if (fault.channel) {
                there = there || (a.number == fault.adapter && a.kind == AdapterKind::raid &&
                                  fault.bus < a.channels && fault.target < a.targets);
                continue;
            }
            for (const Device& d : a.devices)
                there = there || (d.adapter == fault.adapter && d.bus == fault.bus &&
                                  d.target == fault.target && d.lun == fault.lun);
        }
        if (!there)
            failed("qusklab: " + dir + " has no device at " + fault_address(fault) +
                   (fault.channel ? " (A:cC:tT names a position of a RAID controller's grid)"
                                  : " (qusklab show lists the devices)"));
    }
    if (lock_or_hand_to_serve(directory, "fault " + format_fault(fault))) return;
    check(read_lab_faults(directory, &faults));
    faults.push_back(fault);
    check(write_lab_faults(directory, faults));
}

void trace(const std::string& dir, TraceAction action) {
    LabDirectory lab;
    require_lab(lab, dir);
    if (action == TraceAction::print) {
        // The files are opened under the lock, which is given back before the output is
        // written: a reader that is slow to take it (a pager) holds up no run. A served lab's
        // trace is read as the serve's snapshot left it.
        TraceSnapshot trace;
        std::string state;
        if (!lock_or_read_snapshot(lab, &state, &trace)) {
            check(open_lab_trace(lab, &trace));
            lab.unlock();
        }
        check(write_lab_trace(trace, stdout));
        return;
    }
    lock(lab);
    switch (action) {
    case TraceAction::print:
        break;
    case TraceAction::clear:
        check(clear_lab_trace(lab));
        break;
    case TraceAction::on:
    case TraceAction::off:
        check(set_lab_tracing(lab, action == TraceAction::on));
        break;
    }
}

// Runs the long operations in progress to their end, and says what ended.
void finish_operations(const std::string& dir) {
    {
        // Looks just for a lab, to give the usual "holds no lab" message. The inner block destroys
        // this LabDirectory before the session opens the same path, and no lock is taken here.
        LabDirectory directory;
        require_lab(directory, dir);
    }
    LabSession session(dir);
    std::vector<std::pair<unsigned, FinishedOperations>> finished;
    int error = 0;
    if (!session.finish_operations(&finished, &error)) std::exit(EXIT_FAILED);
    // An entry may have neither a rebuild nor a check that ended, so the number of entries does
    // not tell whether something was done.
    bool any = false;
    for (const auto& [adapter, f] : finished) {
        if (f.rebuild)
            std::printf("adapter %u: the rebuild of device %x:%x is done\n", adapter, f.channel,
                        f.target);
        if (f.check)
            std::printf("adapter %u: the consistency check of system drive %u is done: %u "
                        "inconsistent stripes found, %u fixed\n",
                        adapter, f.checked.drive, f.checked.found, f.checked.fixed);
        any = any || f.rebuild || f.check;
    }
    // Having nothing to finish is not a failure; the exit status stays 0.
    if (!any) std::printf("no rebuild or consistency check is in progress\n");
}

// Serves the lab until a signal stops it, and ends qusklab with the serve's status.
void serve(const std::string& dir, [[maybe_unused]] const ServeOptions& options) {
    {
        LabDirectory directory;
        require_lab(directory, dir);
    }
#ifdef _WIN32
    std::fprintf(stderr,
                 "qusklab: serve needs Linux's SCSI target; it is not available on Windows\n");
    std::exit(1);
#else
    const int status = serve_lab(dir, options);
    if (status != 0) std::exit(status);
#endif
}

void show(const std::string& dir) {
    LabDirectory directory;
    require_lab(directory, dir);
    std::string state;
    TraceSnapshot trace;
    if (lock_or_read_snapshot(directory, &state, &trace)) {
        std::printf("Lab %s\n%s", escaped_text(dir).c_str(), state.c_str());
        return;
    }
    LabNotes notes;
    const LabError failure = print_lab(directory, stdout, notes);
    print_lab_messages(stderr, notes);
    check(failure);
}

// What the command line says: the command with its words, the options, and what the
// command's parser made of them.
struct Invocation {
    std::vector<std::string> words;   // the command, then its arguments
    bool ili = false;                 // --ili
    const char* count_text = nullptr; // --count's value
    const char* fabric = nullptr;     // --fabric's value
    const char* portal = nullptr;     // --portal's value
    bool no_auth = false;             // --no-auth
    ServeOptions serve;               // serve: how
    std::string dir;                  // the lab directory
    Fault fault;                      // fail-open, fail-query and fault: the fault to add
    TraceAction trace_action = TraceAction::print;
};

// The parsers of the commands' arguments: each ends qusklab with a usage error for words
// it cannot take.
void takes_no_arguments(Invocation& in) {
    if (in.words.size() != 1) usage_error("%s takes no arguments", in.words[0].c_str());
}

// fail-open's and fail-query's ERRNO, their last word.
void parse_fault_error(Invocation& in) {
    if (!parse_error_number(in.words[2], &in.fault.error))
        usage_error("'%s' is no error number or name (such as EIO or 5)", in.words[2].c_str());
}

void parse_fail_open(Invocation& in) {
    if (in.words.size() != 3) usage_error("fail-open needs PATH and ERRNO");
    in.fault.kind = Fault::Kind::open;
    in.fault.path = in.words[1];
    if (!fault_path_ok(in.fault.path))
        usage_error("'%s' is not a device path such as \\\\.\\e:", in.words[1].c_str());
    parse_fault_error(in);
}

void parse_fail_query(Invocation& in) {
    if (in.words.size() != 3) usage_error("fail-query needs a query and ERRNO");
    in.fault.kind = Fault::Kind::query;
    if (!parse_fault_query(in.words[1], &in.fault.query))
        usage_error("unknown query '%s' (rescan, inquiry, address or capabilities)",
                    in.words[1].c_str());
    parse_fault_error(in);
}

void parse_fault(Invocation& in) {
    const std::vector<std::string>& words = in.words;
    Fault& fault = in.fault;
    if (words.size() < 3)
        usage_error("fault needs A:B:T:L and a kind (ua, busy, check, medium, nosense, short, "
                    "fail or delay)");
    fault.kind = Fault::Kind::device;
    if (!parse_fault_address(words[1], &fault) && !parse_port_name(words[1], &fault))
        usage_error("'%s' is not a device address A:B:T:L (adapter 0 to %u, bus 0 to %u, "
                    "target 0 to %u, LUN 0 to %u), a qusk port name such as 1000, or "
                    "A:cC:tT",
                    words[1].c_str(), LAB_MAX_ADAPTER, LAB_MAX_BUS, LAB_MAX_TARGET, LAB_MAX_LUN);
    if (!parse_device_fault(words[2], &fault.device))
        usage_error("unknown fault kind '%s' (ua, busy, check, medium, nosense, short, fail "
                    "or delay)",
                    words[2].c_str());
    if (fault.channel && fault.device != Fault::DeviceFault::medium &&
        fault.device != Fault::DeviceFault::fail)
        usage_error("a disk behind the controller (%s) takes only medium and fail faults",
                    words[1].c_str());
    const std::vector<std::string> arguments(words.begin() + 3, words.end());
    if (arguments.size() != device_fault_arguments(fault.device))
        usage_error("%s", FAULT_ARGUMENTS[size_t(fault.device)]);
    if (LabError failure = parse_device_fault_arguments(arguments, &fault))
        usage_error("%s", failure.message.c_str());
    if (fault.device == Fault::DeviceFault::ua) {
        fault.ili = in.ili;
        if (in.count_text != nullptr)
            usage_error("fault ua counts its unit attentions with N, not --count");
    }
}

void parse_serve(Invocation& in) {
    takes_no_arguments(in);
    const bool iscsi = in.fabric != nullptr && std::strcmp(in.fabric, "iscsi") == 0;
    if (in.fabric != nullptr && !iscsi && std::strcmp(in.fabric, "loop") != 0)
        usage_error("unknown fabric '%s' (serve has loop and iscsi)", in.fabric);
    if (!iscsi && (in.portal != nullptr || in.no_auth))
        usage_error("%s is only for serve --fabric iscsi",
                    in.portal != nullptr ? "--portal" : "--no-auth");
#ifndef _WIN32
    if (!iscsi) return;
    in.serve.fabric = ServeFabric::iscsi;
    in.serve.no_auth = in.no_auth;
    std::string problem;
    const char* portal = in.portal != nullptr ? in.portal : SERVE_DEFAULT_PORTAL;
    if (!parse_portal(portal, &in.serve.portal, &problem))
        usage_error("portal '%s': %s", portal, problem.c_str());
#endif
}

void parse_trace(Invocation& in) {
    if (in.words.size() > 2) usage_error("trace takes at most one of clear, on or off");
    if (in.words.size() < 2) return;
    const std::string& action = in.words[1];
    if (action == "clear")
        in.trace_action = TraceAction::clear;
    else if (action == "on")
        in.trace_action = TraceAction::on;
    else if (action == "off")
        in.trace_action = TraceAction::off;
    else
        usage_error("unknown trace command '%s' (clear, on or off)", action.c_str());
}

// One row a command, in the order of the usage: its name, its lines of the usage (after the
// name, the lines after the first indented to its column), the parser of its arguments, and
// what it does once they and the lab directory are known.
struct CommandRow {
    const char* name;
    const char* help;
    void (*parse)(Invocation&);
    void (*run)(const Invocation&);
    bool counted; // takes --count
};

constexpr CommandRow COMMANDS[] = {
    {"create", "make the default lab in DIR; refused when DIR already holds a lab\n",
     takes_no_arguments, [](const Invocation& in) { create(in.dir); }, false},
    {"reset",
     "put the default lab back in DIR: removes the lab's own files (and only\n"
     "              those), the disks' contents and the trace among them\n",
     takes_no_arguments, [](const Invocation& in) { reset(in.dir); }, false},
    {"show",
     "print the adapters, the devices with the names they answer to, each RAID\n"
     "              controller's configuration, the pending faults and whether tracing is on\n",
     takes_no_arguments, [](const Invocation& in) { show(in.dir); }, false},
    {"clear", "remove every pending fault\n", takes_no_arguments,
     [](const Invocation& in) { clear(in.dir); }, false},
    {"rebuild",
     "run the rebuild and the consistency check in progress of each RAID\n"
     "              controller to their end at once\n",
     takes_no_arguments, [](const Invocation& in) { finish_operations(in.dir); }, false},
    {"fail-open", "make the open of PATH (a device path such as '\\\\.\\e:') fail with ERRNO\n",
     parse_fail_open, [](const Invocation& in) { add_fault(in.dir, in.fault); }, true},
    {"fail-query", "make an adapter query fail with ERRNO\n", parse_fail_query,
     [](const Invocation& in) { add_fault(in.dir, in.fault); }, true},
    {"fault",
     "make the device at A:B:T:L (adapter:bus:target:lun, as show lists them),\n"
     "              or at PORT, its qusk port name (HBT[t]L in hex digits, such as 1000 or\n"
     "              10e0), answer its pass-through requests with KIND:\n"
     "                ua N [--ili]       N unit attentions (ASC 29h/00h; --ili: sense byte 2\n"
     "                                   is 26h, not 06h)\n"
     "                busy               status BUSY, no sense\n"
     "                check SENSE        CHECK CONDITION with these sense bytes, hex pairs in\n"
     "                                   one argument (\"70 00 05 00 00 00 00 18\")\n"
     "                medium FIRST LAST  MEDIUM ERROR for a read or write touching LBAs FIRST\n"
     "                                   to LAST; the blocks before the first bad one move\n"
     "                nosense            a CHECK CONDITION comes back without sense bytes\n"
     "                short BYTES        a command moves at most BYTES bytes\n"
     "                fail ERRNO         the pass-through call fails with ERRNO\n"
     "                delay MS           the device answers MS milliseconds late\n",
     parse_fault, [](const Invocation& in) { add_fault(in.dir, in.fault); }, true},
    {"trace",
     "print the requests the devices received, one a line; trace clear\n"
     "              empties the trace, trace off and trace on stop and restart it\n",
     parse_trace, [](const Invocation& in) { trace(in.dir, in.trace_action); }, false},
    {"serve",
     "serve the lab's system drives and disks to this machine's kernel as SCSI\n"
     "              devices (LIO with TCMU, over tcm_loop or iSCSI; root), until SIGINT or\n"
     "              SIGTERM\n",
     parse_serve, [](const Invocation& in) { serve(in.dir, in.serve); }, false},
};

const CommandRow* find_command(const std::string& name) {
    for (const CommandRow& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

void print_usage() {
    std::fputs(USAGE_SYNOPSIS, stdout);
    for (const CommandRow& c : COMMANDS) std::printf("  %-10s  %s", c.name, c.help);
    std::fputs(USAGE_OPTIONS, stdout);
    constexpr const char* INDENT = "             ";
    size_t column = 0;
    for (const ErrorName& e : LAB_ERROR_NAMES) {
        if (column == 0) {
            std::fputs(INDENT, stdout);
            column = std::strlen(INDENT);
        }
        std::printf(" %s", e.name);
        column += 1 + std::strlen(e.name);
        if (column > 80) {
            std::printf("\n");
            column = 0;
        }
    }
    if (column > 0) std::printf("\n");
}

// Standard output closed, and checked: qusklab does not end with status 0 when what it
// printed did not reach it. Returns qusklab's status.
int finish_output() {
    const bool flushed = std::fflush(stdout) == 0;
    int error = flushed ? 0 : errno;
    const bool clean = std::ferror(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0;
    if (error == 0 && !closed) error = errno;
    if (flushed && clean && closed) return 0;
    std::fprintf(stderr, "qusklab: cannot write standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return EXIT_FAILED;
}

// The options wherever they stand, and the words: the command and its arguments. -h (with the
// usage) and --version end qusklab here.
void read_command_line(int argc, char** argv, Invocation& in) {
    bool dir_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_usage();
            std::exit(finish_output());
        }
        if (arg == "--version") {
            std::printf("qusklab (qusk-kit) %s\n", QUSK_KIT_VERSION);
            std::exit(finish_output());
        }
        if (arg == "--lab" || arg == "--count" || arg == "--fabric" || arg == "--portal") {
            if (i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
            if (arg == "--lab") {
                in.dir = argv[++i];
                dir_given = true;
            } else if (arg == "--fabric") {
                in.fabric = argv[++i];
            } else if (arg == "--portal") {
                in.portal = argv[++i];
            } else {
                in.count_text = argv[++i];
            }
        } else if (arg == "--ili") {
            in.ili = true;
        } else if (arg == "--no-auth") {
            in.no_auth = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '%s'", arg.c_str());
        } else {
            in.words.push_back(arg);
        }
    }
    if (!dir_given) {
        const char* env = std::getenv("QUSK_LAB");
        if (env != nullptr) in.dir = env;
    }
}

// --count's N, for a command that takes it.
void parse_count(const CommandRow& command, Invocation& in) {
    if (in.count_text == nullptr) return;
    if (!command.counted) usage_error("--count is only for fail-open, fail-query and fault");
    const char* text = in.count_text;
    char* end = nullptr;
    const unsigned long count = std::strtoul(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || count == 0 || count > LAB_MAX_FAULT_COUNT)
        usage_error("count '%s' is not a number from 1 to %u", text, LAB_MAX_FAULT_COUNT);
    in.fault.count = unsigned(count);
}

} // namespace

int main(int argc, char** argv) {
    Invocation in;
    read_command_line(argc, argv, in);
    if (in.words.empty()) usage_error("no command given");
    const CommandRow* command = find_command(in.words[0]);
    if (command == nullptr) usage_error("unknown command '%s'", in.words[0].c_str());
    command->parse(in);
    // Only a ua fault's parser takes --ili.
    if (in.ili && !in.fault.ili) usage_error("--ili is only for fault ua");
    parse_count(*command, in);
    if (command->parse != parse_serve) {
        if (in.fabric != nullptr) usage_error("--fabric is only for serve");
        if (in.portal != nullptr) usage_error("--portal is only for serve --fabric iscsi");
        if (in.no_auth) usage_error("--no-auth is only for serve --fabric iscsi");
    }
    if (in.dir.empty()) usage_error("no lab directory: give --lab DIR or set QUSK_LAB");
    command->run(in);
    return finish_output();
}
