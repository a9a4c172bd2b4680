// What sysfs tells quskls on Linux: the SCSI hosts, and a device's block and generic nodes.
#pragma once

#include "device_answers.h"
#include "walks.h"

#include <string>
#include <vector>

// The SCSI hosts that sysfs lists, in number order.
std::vector<unsigned> linux_hosts();

// The entries of a sysfs directory of the device (its block and scsi_generic directories),
// each as /dev/NAME, in name order.
std::vector<std::string> linux_nodes(const Address& a, const char* what);

// The walks on Linux: sysfs's hosts instead of a walk from 0, and each device's block and
// generic nodes after its names.
Walks linux_walks();
