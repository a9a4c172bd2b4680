// quskls's walk of one adapter: its inquiry data, and a READ CAPACITY for each disk's size.
#pragma once

#include "device_answers.h"
#include "walks.h"

#include <string>
#include <vector>

// The device path of adapter `adapter`: \\.\SCSIn:.
std::string adapter_path(unsigned adapter);

// What came of opening an adapter: it opened (and was listed), it is not there, it failed.
enum class AdapterOpen { listed, absent, failed };

// Lists adapter `adapter` into `devices`, with each disk's size when `sizes` (a READ CAPACITY
// for each; without it no command goes to any device). When it does not open: `absent`, silently,
// when it does not exist (the walks' absent error) and `absent_ok`, else `failed` with the reason
// and `failed` set. An adapter whose inquiry data cannot be read is reported the same way, and
// `listed`.
AdapterOpen list_adapter(unsigned adapter, bool absent_ok, bool sizes, const Walks& walks,
                         std::vector<ListedDevice>* devices, bool* failed);
