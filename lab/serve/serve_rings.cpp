// The rings served, a thread each: poll on the ring's UIO device and the stop event, the
// entries served, the kernel told.
#include "serve/serve_rings.h"

#include "serve/tcmu_ring.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace {

// Serves one ring until `stop` is signalled, or until a problem stops it (said once).
void serve_ring(LabSession& session, ServeKeeper& keeper, ServedRing& r, int stop) {
    pollfd fds[2] = {{r.map.fd, POLLIN, 0}, {stop, POLLIN, 0}};
    // The first pass skips the wait: entries already in the ring may have no new event to wake
    // poll.
    for (bool first = true;; first = false) {
        if (!first) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "qusklab: cannot wait for %s's ring: %s\n",
                             r.backstore.path.c_str(), std::strerror(errno));
                return;
            }
            // Looked at before the ring, so a ring that is always busy cannot hold up the stop.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            uint32_t events = 0;
            // Reading takes the event count off the UIO device; left unread, it would make the
            // next poll return at once.
            if (read(r.map.fd, &events, sizeof events) < 0 && errno != EAGAIN) {
                std::fprintf(stderr, "qusklab: cannot read %s's events: %s\n",
                             r.backstore.path.c_str(), std::strerror(errno));
                return;
            }
        }
        const ServedUnit* unit = r.unit;
        const RingServed served =
            serve_tcmu_ring(r.map.area(), [&](const RingCommand& command, DeviceAnswer* a) {
                // A ring without a unit is still answered, with an error, so its commands do not
                // stay pending in the kernel.
                if (unit == nullptr) {
                    check_condition(*a, SENSE_INTERNAL_TARGET_FAILURE);
                    return DataDirection::none;
                }
                // Held for one command, not the whole pass, so other rings' commands can come in
                // between. lab_changed is called under the same lock.
                const std::lock_guard<std::mutex> hold(keeper.mutex);
                lab_changed(keeper);
                return served_unit_command(session, *unit, command, a);
            });
        // Told before the problem is looked at, so the answers finished ahead of a bad entry still
        // reach the kernel.
        if (served.entries > 0) {
            const uint32_t done = 0;
            if (write(r.map.fd, &done, sizeof done) != sizeof done)
                std::fprintf(stderr, "qusklab: cannot tell the kernel %s's answers: %s\n",
                             r.backstore.path.c_str(), std::strerror(errno));
        }
        if (!served.problem.empty()) {
            std::fprintf(stderr, "qusklab: %s: %s; its ring is no longer served\n",
                         r.backstore.path.c_str(), served.problem.c_str());
            return;
        }
    }
}

} // namespace

LabError map_rings(const std::vector<Backstore>& backstores, const std::vector<ServedUnit>& units,
                   std::vector<ServedRing>* rings, bool all) {
    for (const Backstore& b : backstores) {
        ServedRing r;
        r.backstore = b;
        // The ring keeps a pointer into `units`, so that vector must outlive the rings and not be
        // resized meanwhile.
        for (const ServedUnit& u : units)
            if (u.address == b.address) r.unit = &u;
        if (LabError failure = map_uio(b.uio, &r.map)) {
            // Rings mapped before the failure stay in `*rings`, still mapped, for the caller to
            // hand to unmap_rings.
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

RingServer::RingServer(LabSession& session, ServeKeeper& keeper, std::vector<ServedRing>& rings)
    : stop_(eventfd(0, EFD_CLOEXEC)) {
    if (stop_ < 0) return;
    try {
        // Each thread holds a reference to its element, so `rings` must not grow, shrink or be
        // unmapped until this server is destroyed.
        for (ServedRing& r : rings)
            threads_.emplace_back(
                [&session, &keeper, &r, this] { serve_ring(session, keeper, r, stop_); });
        running_ = true;
    } catch (const std::system_error&) {
        running_ = false;
    }
}

RingServer::~RingServer() {
    // One write stops every thread: none of them reads the eventfd, so it stays readable for all.
    const uint64_t one = 1;
    const bool stopped = stop_ >= 0 && write(stop_, &one, sizeof one) == sizeof one;
    // A thread sees the stop only after its current pass, which may need keeper.mutex; a caller
    // holding that mutex here would wait forever.
    for (std::thread& t : threads_) {
        if (stopped)
            t.join();
        else
            t.detach();
    }
    if (stop_ >= 0 && stopped) close(stop_);
}
