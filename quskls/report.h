// quskls's exit statuses and its reports of what failed.
#pragma once

#include <string>

// Exit statuses: 0 listed, 1 a failure (an adapter, a query or the output), 2 a usage error.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// "quskls: WHAT: " and the system's text for `error`, on standard error.
void report(const std::string& what, int error);

// Standard output flushed: 0, or 1 with the reason when it could not be written.
int finish_output();
