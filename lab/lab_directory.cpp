// What the lab directory says the same on every system: its files' names in messages and the
// notice before a run waits for the lock (the system's side: lab_directory_posix.cpp,
// lab_directory_windows.cpp).
#include "lab_directory.h"

// Gives exactly one slash between the two: "lab//" and "lab.conf" become "lab/lab.conf". The size
// test keeps the root's only slash, so "/" gives "/lab.conf".
std::string lab_file(const std::string& dir, const std::string& name) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

std::string LabDirectory::lock_waiting_notice() const {
    return "qusk lab: waiting for " + path(LAB_LOCK) + ": another run is using the lab";
}
