// The rings of qusklab serve's backstores, mapped and served: each ring by a thread of its
// own (its commands in ring order), every command through the lab's one session under one
// lock, so commands to different units are read and answered side by side and reach the
// lab one at a time.
#pragma once

#include "lab_error.h"
#include "lab_session.h"
#include "serve/serve_clock.h"
#include "serve/serve_configfs.h"
#include "serve/serve_dispatch.h"

#include <mutex>
#include <thread>
#include <vector>

// A ring being served: its backstore, its map, and the unit that answers it (none for a
// leftover the lab has no unit for).
struct ServedRing {
    Backstore backstore;
    UioMap map;
    const ServedUnit* unit = nullptr;
};

// Maps the backstores' rings, each with the unit of its address. With `all` a backstore whose
// device cannot be mapped fails the call; without, it is left unserved (an earlier serve
// stopped before enabling it).
LabError map_rings(const std::vector<Backstore>& backstores, const std::vector<ServedUnit>& units,
                   std::vector<ServedRing>* rings, bool all);
void unmap_rings(std::vector<ServedRing>& rings);

// The rings served while it lives: a thread per ring, which serves what its ring holds at
// once (a ring an earlier serve left with commands in it) and then whenever its device says
// the kernel put entries there. The keeper's mutex is held around every call of the session
// (whoever else calls the session meanwhile holds it too), and each command marks the lab
// changed for the keeper's next snapshot.
class RingServer {
  public:
    RingServer(LabSession& session, ServeKeeper& keeper, std::vector<ServedRing>& rings);
    ~RingServer(); // every thread stopped and joined
    // Whether every ring has its thread.
    bool running() const { return running_; }
    RingServer(const RingServer&) = delete;
    RingServer& operator=(const RingServer&) = delete;

  private:
    int stop_;
    bool running_ = false;
    std::vector<std::thread> threads_;
};
