// quskls's listing: every adapter walked, the names found, each device's line printed.
#pragma once

#include "options.h"
#include "walks.h"

// Lists the devices as `options` asks, walking as `walks` says, through the installed device
// layer; what failed is reported on standard error. The exit status: 0 listed, EXIT_FAILED
// when an adapter, a query or the output failed.
int list_devices(const Options& options, const Walks& walks);
