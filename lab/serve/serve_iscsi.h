// qusklab serve's iSCSI target (the kernel's iscsi_target_mod) through configfs: the target
// SERVE_ISCSI_IQN, its TPG 1 with the units as its LUNs, one network portal, demo mode (every
// initiator that logs in sees every LUN, writable); the kernel's default authentication kept
// unless the serve was asked to turn it off.
#pragma once

#include "lab_error.h"
#include "serve/serve_configfs.h"

#include <string>
#include <vector>

constexpr const char* SERVE_DEFAULT_PORTAL = "127.0.0.1:3260";

// A portal given as ADDR:PORT, an IPv4 address or an IPv6 one in brackets and a port from 1
// to 65535, in the form the kernel names it in the TPG's np directory ("127.0.0.1:3260",
// "[::1]:3260"). False with the problem in `*problem`.
bool parse_portal(const std::string& text, std::string* portal, std::string* problem);

// The iSCSI target: its TPG, LUN n linked to backstores[n], the portal (the kernel listens on
// it from then on), demo mode, authentication off when `no_auth`, the TPG enabled.
LabError make_iscsi_target(const std::vector<Backstore>& backstores, const std::string& portal,
                           bool no_auth);
// Removes the iSCSI target (its TPGs disabled, their portals and LUNs) when it is there.
LabError remove_iscsi_target();
