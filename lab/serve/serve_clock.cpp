// The serve's keeper: its clock, its tick, and the requests of qusklab's fault commands.
#include "serve/serve_clock.h"

#include "lab_faults.h"
#include "serve/serve_control.h"
#include "serve/serve_snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Says a failure of the keeper's, once while it stays the same (a tick fails every 100 ms).
void say(const LabError& failure, std::string& said) {
    // An empty text covers both success and a failed step, whose message the session has already
    // given. `said` keeps the last printed text through later successes, so the next line printed
    // is one that differs from it.
    if (failure.message.empty() || failure.message == said) return;
    said = failure.message;
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    std::fflush(stderr);
}

} // namespace

// Works from a grid of due times. Started at 1000, the first step is due at 1100; a call at 1350
// gives (1350 - 1100) / 100 + 1 = 3 steps and sets the next to 1400.
unsigned steps_due(ServeClock& clock, uint64_t now_ms) {
    if (!clock.started) {
        clock.started = true;
        clock.next_ms = now_ms + SERVE_STEP_MS;
        return 0;
    }
    // Also keeps the unsigned subtraction below from wrapping when the call comes early.
    if (now_ms < clock.next_ms) return 0;
    const uint64_t due = (now_ms - clock.next_ms) / SERVE_STEP_MS + 1;
    // Moves past every due step, not just those returned: with 21 due, 10 are returned and the
    // other 11 are dropped instead of coming back at the next tick.
    clock.next_ms += due * SERVE_STEP_MS;
    return due < SERVE_MOST_STEPS ? unsigned(due) : SERVE_MOST_STEPS;
}

LabError serve_tick(LabSession& session, ServeKeeper& keeper, uint64_t now_ms) {
    // steps_due runs once, even while held, so the clock keeps moving and the time spent held is
    // not caught up afterwards.
    for (unsigned n = steps_due(keeper.clock, now_ms); n > 0 && !keeper.held; --n) {
        bool moved = false;
        int error = 0;
        if (!session.step_operations(&moved, &error)) {
            // Returns before the snapshot. If an earlier step of this tick moved something,
            // `changed` stays set and the next tick, which skips the steps, writes it.
            keeper.held = true;
            return lab_failure(error, ""); // said by the session
        }
        if (!moved) break;
        keeper.changed = true;
    }
    if (!keeper.snapshots || !keeper.changed) return {};
    keeper.changed = false;
    return write_serve_snapshot(session);
}

LabError serve_request(LabSession& session, ServeKeeper& keeper, const std::string& request) {
    LabError failure;
    if (request == "clear") {
        failure = session.clear_faults();
    } else if (request.compare(0, 6, "fault ") == 0) {
        std::vector<Fault> faults;
        failure =
            parse_faults(request.substr(6) + "\n", "the fault handed to qusklab serve", &faults);
        // Text that parses cleanly may still give no fault or several; both are refused here,
        // which makes faults[0] below valid.
        if (!failure && faults.size() != 1)
            failure = lab_failure(EINVAL, "qusklab serve: the request holds no fault");
        if (!failure) failure = session.add_fault(faults[0]);
    } else {
        failure = lab_failure(EINVAL, "qusklab serve: unknown request");
    }
    if (failure) return failure;
    keeper.changed = true;
    if (!keeper.snapshots) return {};
    keeper.changed = false;
    return write_serve_snapshot(session);
}

uint64_t serve_now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

void keep_served_lab(LabSession& session, ServeKeeper& keeper, int socket, int stop) {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        std::fprintf(stderr, "qusklab: cannot make the serve's clock: %s\n", std::strerror(errno));
        return;
    }
    itimerspec every{};
    every.it_interval.tv_nsec = long(SERVE_STEP_MS) * 1000000;
    // The first expiry must be set too: a zero it_value would leave the timer disarmed.
    every.it_value = every.it_interval;
    if (timerfd_settime(timer, 0, &every, nullptr) != 0) {
        std::fprintf(stderr, "qusklab: cannot start the serve's clock: %s\n", std::strerror(errno));
        close(timer);
        return;
    }
    std::string said;
    {
        // This tick comes before any wait: it starts the step clock and, as `changed` begins true,
        // writes a first snapshot if snapshots are on. The block frees the mutex before poll.
        std::lock_guard<std::mutex> hold(keeper.mutex);
        say(serve_tick(session, keeper, serve_now_ms()), said);
    }
    pollfd fds[] = {{stop, POLLIN, 0}, {timer, POLLIN, 0}, {socket, POLLIN, 0}};
    const nfds_t count = socket >= 0 ? 3 : 2;
    for (;;) {
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "qusklab: the serve's clock stopped: %s\n", std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            uint64_t expirations = 0;
            // Reading resets the timer, without which poll would return at once again. The count
            // goes unused because steps_due reckons from the time itself.
            if (read(timer, &expirations, sizeof expirations) < 0 && errno != EAGAIN) break;
            std::lock_guard<std::mutex> hold(keeper.mutex);
            say(serve_tick(session, keeper, serve_now_ms()), said);
        }
        // The mutex is taken inside the callback, so it is held while the request changes the
        // session and not for the rest of the exchange on the socket.
        if (count == 3 && fds[2].revents != 0)
            answer_serve_request(socket, [&](const std::string& request) {
                std::lock_guard<std::mutex> hold(keeper.mutex);
                return serve_request(session, keeper, request);
            });
    }
    close(timer);
}

KeeperThread::KeeperThread(LabSession& session, ServeKeeper& keeper, int socket)
    : stop_(eventfd(0, EFD_CLOEXEC)) {
    if (stop_ < 0) return;
    try {
        // The thread borrows the session, the keeper and this object, so the session and the
        // keeper must outlive it.
        thread_ = std::thread(
            [&session, &keeper, socket, this] { keep_served_lab(session, keeper, socket, stop_); });
    } catch (const std::system_error&) {
    }
}

KeeperThread::~KeeperThread() {
    const uint64_t one = 1;
    // Joins only once the stop event is written; without that the loop would not end and join
    // would wait forever.
    if (stop_ >= 0 && write(stop_, &one, sizeof one) == sizeof one && thread_.joinable())
        thread_.join();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.detach();
    if (stop_ >= 0) close(stop_);
}
