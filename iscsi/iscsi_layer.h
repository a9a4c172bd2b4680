// The iSCSI backend of the device layer: targets reached through libiscsi, no kernel
// initiator and no root needed.
#pragma once

#include "device_layer.h"
#include "iscsi_library.h"
#include "iscsi_url.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// What a run of the backend uses: the targets in their order, the CHAP credentials, the
// initiator's name.
struct IscsiSettings {
    std::vector<IscsiTarget> targets;
    std::string user;   // LIBISCSI_CHAP_USERNAME, for a target whose URL names no user
    std::string secret; // the CHAP secret; never printed
    std::string initiator;
};

// Reads the settings from `list` (QUSK_ISCSI's value) and the environment. False with the
// reason in `why` (which never holds the secret). A process that has read a secret is kept
// out of core dumps (not dumpable) to its end.
bool read_iscsi_settings(const char* list, IscsiSettings* settings, std::string* why);

// The backend over `library`, answering for `settings`' targets (taken over: the secret is
// overwritten in `settings`). Its messages go to `notice`. It overwrites its copy of the
// secret once every target that wants CHAP has been logged in to (or refused).
std::unique_ptr<DeviceLayer> make_iscsi_layer(const IscsiLibrary& library, IscsiSettings&& settings,
                                              FILE* notice);

// The process's iSCSI backend for QUSK_ISCSI's value `list`, with libiscsi loaded. Null with
// the reason in `why` when libiscsi cannot be loaded or the settings cannot be used.
DeviceLayer* iscsi_device_layer(const char* list, std::string* why);
