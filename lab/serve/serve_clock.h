// The serve's keeper: what a served lab does between commands. Its clock steps the
// controllers' long operations (rebuild, consistency check) with the wall clock, a step each
// SERVE_STEP_MS as a command takes them; it writes the lab's snapshot (serve_snapshot.h) when
// a command or a step changed the lab, at most once a step; and it makes the changes qusklab's
// fault commands hand it (serve_control.h). The rings' commands and the keeper take the
// keeper's mutex around each use of the session, so both see it whole.
#pragma once

#include "lab_error.h"
#include "lab_session.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A step of the long operations, and of the snapshot, each this many milliseconds.
constexpr uint64_t SERVE_STEP_MS = 100;
// The most steps one tick catches up (after the session was busy for long): the rest of
// the time is let go.
constexpr unsigned SERVE_MOST_STEPS = 10;

// The clock of the steps: the time (in milliseconds of a monotonic clock) the next one is due.
struct ServeClock {
    bool started = false;
    uint64_t next_ms = 0;
};
// The steps due at `now_ms` (at most SERVE_MOST_STEPS), the clock set on past them: none at
// the first call, which starts the clock.
unsigned steps_due(ServeClock& clock, uint64_t now_ms);

struct ServeKeeper {
    std::mutex mutex;    // held around every use of the session
    bool changed = true; // the snapshot is older than the lab
    ServeClock clock;
    bool snapshots = false; // the serve holds the lab's mark: write its snapshot
    bool held = false;      // a step failed (said by the session): none until the next command
};

// A ring's command went to the session (the caller holds the mutex): the snapshot is due.
inline void lab_changed(ServeKeeper& keeper) {
    keeper.changed = true;
    keeper.held = false;
}

// One tick of the keeper at `now_ms`, the mutex held: the steps due taken, then the snapshot
// written when the lab changed. A failure is given back (a step's said by the session, which
// then takes no step until the next command); the serve goes on.
LabError serve_tick(LabSession& session, ServeKeeper& keeper, uint64_t now_ms);

// A request of qusklab's fault commands (serve_control.h), the mutex held: the fault added
// or the faults cleared in the session, written through, and the snapshot written.
LabError serve_request(LabSession& session, ServeKeeper& keeper, const std::string& request);

// The monotonic clock, in milliseconds.
uint64_t serve_now_ms();

// The keeper's loop, until `stop` (an eventfd) is signalled: a tick each SERVE_STEP_MS of the
// monotonic clock, and each request on the listening socket `socket` (-1: none) answered.
void keep_served_lab(LabSession& session, ServeKeeper& keeper, int socket, int stop);

// keep_served_lab on a thread of its own, from its start to its end. Not running() when the
// stop event or the thread could not be made.
class KeeperThread {
  public:
    KeeperThread(LabSession& session, ServeKeeper& keeper, int socket);
    ~KeeperThread();
    KeeperThread(const KeeperThread&) = delete;
    KeeperThread& operator=(const KeeperThread&) = delete;
    bool running() const { return thread_.joinable(); }

  private:
    int stop_;
    std::thread thread_;
};
