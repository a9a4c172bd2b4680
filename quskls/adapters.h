// quskls's walk of one adapter: its inquiry data, and a READ CAPACITY for each disk's size.
#pragma once

#include "device_answers.h"

#include <string>
#include <vector>

// The device path of adapter `adapter`: \\.\SCSIn:.
std::string adapter_path(unsigned adapter);

// Lists adapter `adapter` into `devices`. False when it does not open: silently when it does
// not exist (ENOENT) and `absent_ok`, else with the reason and `failed` set. An adapter whose
// inquiry data cannot be read is reported the same way, and true.
bool list_adapter(unsigned adapter, bool absent_ok, std::vector<ListedDevice>* devices,
                  bool* failed);
