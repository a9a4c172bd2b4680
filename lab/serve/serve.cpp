// qusklab serve: the machine's lock, the lab's session (and its run lock), the backstores and
// their rings served by one thread, the loop target, and everything removed at the end.
#include "serve/serve.h"

#include "lab_session.h"
#include "lab_text.h"
#include "serve/serve_clock.h"
#include "serve/serve_configfs.h"
#include "serve/serve_control.h"
#include "serve/serve_dispatch.h"
#include "serve/serve_snapshot.h"
#include "serve/tcmu_ring.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A ring being served: its backstore, its map, and the unit that answers it (none for a
// leftover the lab has no unit for).
struct ServedRing {
    Backstore backstore;
    UioMap map;
    const ServedUnit* unit = nullptr;
    bool broken = false; // a problem stopped it; said once
};

void say_failure(const LabError& failure) {
    if (!failure.message.empty()) std::fprintf(stderr, "%s\n", failure.message.c_str());
}

// Serves the rings until `stop` is signalled: each ring's entries whenever its device says
// the kernel put some there (and once at the start, for a ring an earlier serve left with
// commands in it).
void serve_rings(LabSession& session, ServeKeeper& keeper, std::vector<ServedRing>& rings,
                 int stop) {
    std::vector<pollfd> fds;
    for (const ServedRing& r : rings) fds.push_back({r.map.fd, POLLIN, 0});
    fds.push_back({stop, POLLIN, 0});
    bool first = true;
    for (;;) {
        if (!first && poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            std::fprintf(stderr, "qusklab: cannot wait for the rings: %s\n", std::strerror(errno));
            return;
        }
        if (fds.back().revents != 0) return;
        for (size_t i = 0; i < rings.size(); ++i) {
            ServedRing& r = rings[i];
            if (r.broken || (!first && fds[i].revents == 0)) continue;
            uint32_t events = 0;
            if (!first && read(r.map.fd, &events, sizeof events) < 0 && errno != EAGAIN) {
                std::fprintf(stderr, "qusklab: cannot read %s's events: %s\n",
                             r.backstore.path.c_str(), std::strerror(errno));
                r.broken = true;
                continue;
            }
            const ServedUnit* unit = r.unit;
            const RingServed served =
                serve_tcmu_ring(r.map.area(), [&](const RingCommand& command, DeviceAnswer* a) {
                    if (unit == nullptr) {
                        check_condition(*a, SENSE_INTERNAL_TARGET_FAILURE);
                        return DataDirection::none;
                    }
                    std::lock_guard<std::mutex> hold(keeper.mutex);
                    lab_changed(keeper);
                    return served_unit_command(session, *unit, command, a);
                });
            if (served.entries > 0) {
                const uint32_t done = 0;
                if (write(r.map.fd, &done, sizeof done) != sizeof done)
                    std::fprintf(stderr, "qusklab: cannot tell the kernel %s's answers: %s\n",
                                 r.backstore.path.c_str(), std::strerror(errno));
            }
            if (!served.problem.empty()) {
                std::fprintf(stderr, "qusklab: %s: %s; its ring is no longer served\n",
                             r.backstore.path.c_str(), served.problem.c_str());
                r.broken = true;
            }
        }
        std::fflush(stderr);
        first = false;
    }
}

// The rings served by a thread of their own while the loop target is changed (the kernel's
// scan and its removal of the LUNs wait for the answers).
class RingServer {
  public:
    RingServer(LabSession& session, ServeKeeper& keeper, std::vector<ServedRing>& rings)
        : stop_(eventfd(0, EFD_CLOEXEC)) {
        if (stop_ >= 0)
            thread_ = std::thread(
                [&session, &keeper, &rings, this] { serve_rings(session, keeper, rings, stop_); });
    }
    ~RingServer() {
        const uint64_t one = 1;
        if (stop_ >= 0 && write(stop_, &one, sizeof one) == sizeof one && thread_.joinable())
            thread_.join();
        if (thread_.joinable()) thread_.detach();
        if (stop_ >= 0) close(stop_);
    }
    bool running() const { return thread_.joinable(); }
    RingServer(const RingServer&) = delete;
    RingServer& operator=(const RingServer&) = delete;

  private:
    int stop_;
    std::thread thread_;
};

// The keeper of the served lab (serve_clock.h) on a thread of its own, from its start to its
// end: its clock, its snapshots and the requests on the lab's socket.
class KeeperThread {
  public:
    KeeperThread(LabSession& session, ServeKeeper& keeper, int socket)
        : stop_(eventfd(0, EFD_CLOEXEC)) {
        if (stop_ >= 0)
            thread_ = std::thread([&session, &keeper, socket, this] {
                keep_served_lab(session, keeper, socket, stop_);
            });
    }
    ~KeeperThread() {
        const uint64_t one = 1;
        if (stop_ >= 0 && write(stop_, &one, sizeof one) == sizeof one && thread_.joinable())
            thread_.join();
        if (thread_.joinable()) thread_.detach();
        if (stop_ >= 0) close(stop_);
    }
    KeeperThread(const KeeperThread&) = delete;
    KeeperThread& operator=(const KeeperThread&) = delete;

  private:
    int stop_;
    std::thread thread_;
};

// What the serve keeps in the lab while it runs (serve_snapshot.h, serve_control.h): its
// first snapshot (written before the mark, so that a reader who finds the mark finds this
// serve's), the mark and the socket; all removed at its end.
class LabPresence {
  public:
    explicit LabPresence(const LabDirectory& dir) : dir_(dir) {}
    LabError open(LabSession& session, ServeKeeper& keeper) {
        if (LabError failure = write_serve_snapshot(session)) return failure;
        if (LabError failure = take_serve_mark(dir_, &mark_)) return failure;
        keeper.snapshots = true;
        return open_serve_socket(dir_, &socket_);
    }
    int socket() const { return socket_; }
    // Gone from the lab: show, trace and the fault commands wait for the lab's lock again.
    void close() {
        close_serve_socket(dir_, socket_);
        socket_ = -1;
        drop_serve_mark(dir_, mark_);
    }
    ~LabPresence() { close(); }
    LabPresence(const LabPresence&) = delete;
    LabPresence& operator=(const LabPresence&) = delete;

  private:
    const LabDirectory& dir_;
    ServeMark mark_;
    int socket_ = -1;
};

// Maps the backstores' rings; a backstore whose device cannot be mapped (an earlier serve
// stopped before enabling it) is left unserved.
LabError map_rings(const std::vector<Backstore>& backstores, const std::vector<ServedUnit>& units,
                   std::vector<ServedRing>* rings, bool all) {
    for (const Backstore& b : backstores) {
        ServedRing r;
        r.backstore = b;
        for (const ServedUnit& u : units)
            if (u.address == b.address) r.unit = &u;
        if (LabError failure = map_uio(b.uio, &r.map)) {
            if (all) return failure;
            continue;
        }
        rings->push_back(r);
    }
    return {};
}

void unmap_rings(std::vector<ServedRing>& rings) {
    for (ServedRing& r : rings) unmap_uio(r.map);
    rings.clear();
}

// Removes what an earlier serve left, serving its rings meanwhile (its LUNs' removal waits
// for their answers).
LabError remove_leftovers(LabSession& session, ServeKeeper& keeper,
                          const std::vector<ServedUnit>& units) {
    Leftovers left;
    if (LabError failure = find_leftovers(&left)) return failure;
    if (left.backstores.empty() && !left.loop_target) return {};
    std::printf("qusklab: removing what an earlier qusklab serve left in the kernel's target: "
                "%zu backstores%s\n",
                left.backstores.size(), left.loop_target ? " and its tcm_loop target" : "");
    std::fflush(stdout);
    std::vector<ServedRing> rings;
    (void)map_rings(left.backstores, units, &rings, false);
    LabError failure;
    {
        RingServer server(session, keeper, rings);
        failure = remove_loop_target();
    }
    unmap_rings(rings);
    if (failure) return failure;
    for (const Backstore& b : left.backstores)
        if (LabError failed = remove_backstore(b)) return failed;
    return {};
}

const char* unit_kind(const ServedUnit& unit) {
    return unit.system_drive ? "system drive" : "disk";
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int serve_lab(const std::string& dir) {
    // The stop signals wait for sigwait, in every thread.
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (LabError failure = serve_target_ready()) {
        say_failure(failure);
        return 1;
    }
    int machine_lock = -1;
    if (LabError failure = take_serve_lock(&machine_lock)) {
        say_failure(failure);
        return 1;
    }
    LabSession session(dir);
    std::vector<ServedUnit> units;
    {
        int error = 0;
        DeviceHandle first = 0;
        // The first open reads the lab under its run lock, held until the session ends.
        if (!session.open("\\\\.\\SCSI0:", &first, &error) && session.run() == nullptr) return 1;
        if (session.run() != nullptr) units = served_units(session.run()->lab);
        if (first != 0) session.close(first, &error);
    }
    if (units.empty()) {
        std::fprintf(stderr, "qusklab: %s has no system drive or disk to serve\n",
                     escaped_text(dir).c_str());
        return 1;
    }
    if (LabError failure = open_served_units(session, units)) {
        say_failure(failure);
        return 1;
    }
    ServeKeeper keeper;
    if (LabError failure = remove_leftovers(session, keeper, units)) {
        say_failure(failure);
        return 1;
    }
    LabPresence presence(session.run()->dir);
    if (LabError failure = presence.open(session, keeper)) {
        say_failure(failure);
        return 1;
    }
    std::vector<Backstore> backstores;
    std::vector<ServedRing> rings;
    LabError failure;
    unsigned hba = 1;
    for (const ServedUnit& unit : units) {
        Backstore made;
        failure = make_backstore(unit, &hba, &made);
        if (!made.path.empty() || made.made_hba) backstores.push_back(made);
        if (failure) break;
    }
    if (!failure) failure = map_rings(backstores, units, &rings, true);
    if (!failure) {
        RingServer server(session, keeper, rings);
        std::optional<KeeperThread> keeping;
        keeping.emplace(session, keeper, presence.socket());
        failure = make_loop_target(backstores);
        if (!failure) {
            std::printf("qusklab: serving %s over tcm_loop target %s:\n", escaped_text(dir).c_str(),
                        SERVE_LOOP_WWN);
            for (size_t n = 0; n < units.size(); ++n)
                std::printf("  LUN %zu: %s %u:%u:%u:%u, %llu bytes\n", n, unit_kind(units[n]),
                            units[n].address.adapter, units[n].address.bus, units[n].address.target,
                            units[n].address.lun, static_cast<unsigned long long>(units[n].bytes));
            std::printf("qusklab: SIGINT or SIGTERM stops the serve\n");
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stops, &signal);
            keeping.reset();
            presence.close();
            std::printf("qusklab: stopping: removing the tcm_loop target and the backstores\n");
            std::fflush(stdout);
        }
        if (LabError removed = remove_loop_target(); removed && !failure) failure = removed;
    }
    unmap_rings(rings);
    for (auto b = backstores.rbegin(); b != backstores.rend(); ++b)
        if (LabError removed = remove_backstore(*b); removed && !failure) failure = removed;
    if (failure) {
        say_failure(failure);
        return 1;
    }
    std::printf("qusklab: stopped\n");
    return 0;
}
