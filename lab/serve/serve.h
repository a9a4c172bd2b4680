// qusklab serve: the lab served to the operating system through the kernel's SCSI target
// (LIO) with its userspace backstore (TCMU) and the tcm_loop or the iSCSI fabric, until
// SIGINT or SIGTERM. The program boundary of the command: it prints.
#pragma once

#include <string>

enum class ServeFabric { loop, iscsi };

// How the lab is served: the fabric, and for iSCSI the portal (ADDR:PORT as the kernel names
// it, parse_portal's) and whether the kernel's default authentication is turned off.
struct ServeOptions {
    ServeFabric fabric = ServeFabric::loop;
    std::string portal;
    bool no_auth = false;
};

// Serves the lab in `dir` (which holds one) and returns qusklab's exit status: 0 once
// stopped by a signal with everything it made removed, 1 after a failure (its message on
// standard error, what it made removed).
int serve_lab(const std::string& dir, const ServeOptions& options);
