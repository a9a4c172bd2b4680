// How quskls walks the adapters and the names on the system it runs on: which error says a
// path names nothing, whether another failure ends a walk, where the drive letters start, and
// on Linux what sysfs tells instead.
#pragma once

#include "device_answers.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

struct Walks {
    // The error number of a device path that names nothing (ENOENT; Windows:
    // ERROR_FILE_NOT_FOUND). A walk from 0 ends at the first such path.
    int absent_error = ENOENT;
    // Whether a path that fails otherwise ends its walk too: for the lab and iSCSI, whose
    // failure is most often the backend's as a whole and would repeat for every path after it.
    // On Windows it does not: a port held by another program or refused to this user says
    // nothing of the next, so that adapter is reported and the walk goes on.
    bool failure_ends_walk = true;
    // Whether a walk of the adapters from 0 that finds none at all is a failure (Windows: every
    // port driver has a SCSI port number, so without \\.\SCSI0: there is none to reach).
    bool no_adapter_fails = false;
    // The first drive letter tried; each from it to z: is tried.
    char first_letter = 'c';
    // Linux: the hosts that sysfs lists, walked instead of counting from 0 (empty elsewhere),
    // and a device's block and generic nodes (empty elsewhere).
    std::function<std::vector<unsigned>()> hosts;
    std::function<std::vector<std::string>(const Address&)> nodes;
};

// The walks on Windows: adapters, physical drives and tapes each to the first path that fails
// with ERROR_FILE_NOT_FOUND, past any other failure; drive letters a: to z:.
Walks windows_walks();
// The walks over the lab on Windows: the lab's, as on Linux, its path that names nothing
// failing with ERROR_FILE_NOT_FOUND (the lab reports the system's error codes there).
Walks windows_lab_walks();
