// qusklab serve: the machine's lock, the lab's session (and its run lock), the backstores and
// their rings served (serve_rings), the fabric's target (tcm_loop's or iSCSI's), and
// everything removed at the end.
#include "serve/serve.h"

#include "lab_session.h"
#include "lab_text.h"
#include "serve/serve_clock.h"
#include "serve/serve_configfs.h"
#include "serve/serve_control.h"
#include "serve/serve_dispatch.h"
#include "serve/serve_iscsi.h"
#include "serve/serve_rings.h"
#include "serve/serve_snapshot.h"
#include "serve/tcmu_ring.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

void say_failure(const LabError& failure) {
    if (!failure.message.empty()) std::fprintf(stderr, "%s\n", failure.message.c_str());
}

// What the serve keeps in the lab while it runs (serve_snapshot.h, serve_control.h): its
// first snapshot (written before the mark, so that a reader who finds the mark finds this
// serve's), the mark and the socket; all removed at its end.
class LabPresence {
  public:
    explicit LabPresence(const LabDirectory& dir) : dir_(dir) {}
    LabError open(LabSession& session, ServeKeeper& keeper) {
        if (LabError failure = write_serve_snapshot(session)) return failure;
        keeper.changed = false; // the snapshot just written is the lab's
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

// Removes what an earlier serve left, serving its rings meanwhile (its LUNs' removal waits
// for their answers).
LabError remove_leftovers(LabSession& session, ServeKeeper& keeper,
                          const std::vector<ServedUnit>& units) {
    Leftovers left;
    if (LabError failure = find_leftovers(&left)) return failure;
    if (left.backstores.empty() && !left.loop_target && !left.iscsi_target) return {};
    std::printf("qusklab: removing what an earlier qusklab serve left in the kernel's target: "
                "%zu backstores%s%s\n",
                left.backstores.size(), left.loop_target ? " and its tcm_loop target" : "",
                left.iscsi_target ? " and its iSCSI target" : "");
    std::fflush(stdout);
    std::vector<ServedRing> rings;
    (void)map_rings(left.backstores, units, &rings, false);
    LabError failure;
    {
        RingServer server(session, keeper, rings);
        failure = remove_loop_target();
        if (LabError removed = remove_iscsi_target(); removed && !failure) failure = removed;
    }
    unmap_rings(rings);
    if (failure) return failure;
    for (const Backstore& b : left.backstores)
        if (LabError failed = remove_backstore(b)) return failed;
    return {};
}

const char* unit_kind(const ServedUnit& unit) {
    return unit.system_drive ? "system drive" : unit.tape ? "tape" : "disk";
}

// The fabric's target over the backstores, its words in the serve's lines, and its removal.
LabError make_target(const ServeOptions& options, const std::vector<Backstore>& backstores) {
    if (options.fabric == ServeFabric::iscsi)
        return make_iscsi_target(backstores, options.portal, options.no_auth);
    return make_loop_target(backstores);
}
LabError remove_target(const ServeOptions& options) {
    return options.fabric == ServeFabric::iscsi ? remove_iscsi_target() : remove_loop_target();
}
std::string target_words(const ServeOptions& options) {
    if (options.fabric == ServeFabric::iscsi)
        return lab_format("iSCSI target %s at %s", SERVE_ISCSI_IQN, options.portal.c_str());
    return lab_format("tcm_loop target %s", SERVE_LOOP_WWN);
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int serve_lab(const std::string& dir, const ServeOptions& options) {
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
    // The lab read under its run lock, held until the session ends.
    int error = 0;
    if (!session.start_run(&error)) return 1;
    std::vector<ServedUnit> units = served_units(session.run()->lab);
    if (units.empty()) {
        std::fprintf(stderr, "qusklab: %s has no system drive, disk or tape to serve\n",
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
        if (!server.running() || !keeping->running())
            failure = lab_failure(EAGAIN, "qusklab: cannot start the threads that serve the rings");
        if (!failure) failure = make_target(options, backstores);
        if (!failure) {
            std::printf("qusklab: serving %s over %s:\n", escaped_text(dir).c_str(),
                        target_words(options).c_str());
            for (size_t n = 0; n < units.size(); ++n) {
                std::printf("  LUN %zu: %s %u:%u:%u:%u", n, unit_kind(units[n]),
                            units[n].address.adapter, units[n].address.bus, units[n].address.target,
                            units[n].address.lun);
                if (units[n].tape)
                    std::printf("\n");
                else
                    std::printf(", %llu bytes\n", static_cast<unsigned long long>(units[n].bytes));
            }
            std::printf("qusklab: SIGINT or SIGTERM stops the serve\n");
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stops, &signal);
            keeping.reset();
            presence.close();
            std::printf("qusklab: stopping: removing the %s target and the backstores\n",
                        options.fabric == ServeFabric::iscsi ? "iSCSI" : "tcm_loop");
            std::fflush(stdout);
        }
        if (LabError removed = remove_target(options); removed && !failure) failure = removed;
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
