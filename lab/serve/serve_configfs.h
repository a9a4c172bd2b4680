// qusklab serve's part of the kernel's SCSI target, set up and taken down through configfs:
// a user (TCMU) backstore per served unit in an HBA core/user_N, its UIO device mapped, and
// one tcm_loop target with the units as its LUNs and a nexus; what an earlier serve left
// (everything named with SERVE_PREFIX, the loop target's WWN and the iSCSI target's name)
// found again; the configfs calls the fabrics share (serve_iscsi's target is made with them).
#pragma once

#include "bytes.h"
#include "lab_error.h"
#include "serve/serve_dispatch.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr const char* CONFIGFS_TARGET = "/sys/kernel/config/target";
// The loop target's WWN and its nexus's (the initiator port's).
constexpr const char* SERVE_LOOP_WWN = "naa.50014050071ab000";
constexpr const char* SERVE_NEXUS_WWN = "naa.50014050071ab001";
// The iSCSI target's name (serve_iscsi).
constexpr const char* SERVE_ISCSI_IQN = "iqn.2027-01.kit.qusk:qusklab";
// The machine-wide lock of a running serve.
constexpr const char* SERVE_LOCK = "/run/qusklab-serve.lock";

// Whether the kernel's target can be set up: run by root, configfs mounted, the target's
// core (target_core_mod) loaded. The message says what is missing.
LabError serve_target_ready();

// Takes the machine-wide lock (`*fd` holds it); EBUSY when another serve holds it.
LabError take_serve_lock(int* fd);

// A user backstore: its HBA directory, its own, and the name of its UIO device.
struct Backstore {
    std::string hba;  // CONFIGFS_TARGET/core/user_N
    std::string path; // .../user_N/NAME
    std::string uio;  // tcm-user/N/NAME/qusk/NAME
    DeviceAddress address;
    bool made_hba = false;
};

// The configfs calls the fabrics share. A failed system call's message: "qusklab: cannot
// WHAT PATH: the error's text".
LabError system_failure(int error, const char* what, const std::string& path);
bool exists(const std::string& path); // without following a link
// An attribute written whole, and an attribute's first line (at most 256 bytes read): each a
// regular file, not followed if it is a link.
LabError write_attribute(const std::string& path, const std::string& text);
LabError read_attribute(const std::string& path, std::string* text);
// The names in a directory, "." and ".." left out; what they are, `type` (DT_DIR, DT_LNK)
// or any.
std::vector<std::string> names_in(const std::string& path, int type = -1);
LabError make_directory(const std::string& path);
LabError remove_directory(const std::string& path); // gone already is no failure
// Links each backstore into `tpg`'s LUNs: lun/lun_n holds a link to backstores[n]. The kernel
// scans a loop target's LUN as it is linked: the rings must be served meanwhile.
LabError link_luns(const std::string& tpg, const std::vector<Backstore>& backstores);
// Removes `tpg`'s LUNs: each link, then its directory.
LabError unlink_luns(const std::string& tpg);

// What an earlier serve left: its backstores (their HBAs removed once empty), its loop
// target and its iSCSI target.
struct Leftovers {
    std::vector<Backstore> backstores;
    bool loop_target = false;
    bool iscsi_target = false;
};
LabError find_leftovers(Leftovers* found);

// Makes the backstore of `unit` in the first free HBA index at or after `*hba` (`*hba` is
// set to it), configured with its size and enabled.
LabError make_backstore(const ServedUnit& unit, unsigned* hba, Backstore* made);
// Removes a backstore (after its LUN is gone), and its HBA once it holds nothing else.
LabError remove_backstore(const Backstore& backstore);

// A backstore's UIO device, mapped: its ring.
struct UioMap {
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
    MutableBytes area() const { return MutableBytes(static_cast<uint8_t*>(base), size); }
};
LabError map_uio(const std::string& uio_name, UioMap* map);
void unmap_uio(UioMap& map);

// The loop target, its TPG 1 with the nexus, and LUN n linked to backstores[n]. The links
// return once the kernel's scan has its answers: the rings must be served meanwhile.
LabError make_loop_target(const std::vector<Backstore>& backstores);
// Removes the loop target (its LUNs, nexus and TPG) when it is there.
LabError remove_loop_target();
