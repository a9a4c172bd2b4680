// quskmon's reading of one RAID controller through the installed device layer: the commands
// it sends (20h vendor-unique reads, 21h READ BUFFERs to its enclosures) and what they tell.
#pragma once

#include "health.h"

#include <cerrno>
#include <string>
#include <vector>

// How far a read reached: an adapter that does not exist (its open fails with ENOENT), one
// that does not open otherwise (a backend that cannot be used fails so for every adapter),
// one that does not answer as a RAID controller (it lists no direct-access device, or its
// first command, enq, fails), or a controller (up, or not up when a later read failed).
enum class Reach { absent, not_open, not_a_controller, controller };

// Adapter `adapter` (\\.\SCSIn:) read whole. Its commands go to the first direct-access
// device its inquiry data lists (a system drive). Not up, with the reason in `why`, when
// the adapter does not open, lists no such device, or any of the controller's reads fails;
// then it holds nothing else. An enclosure that does not answer is left out and said in
// `notes` (a line each, without the program's name or a line end).
ControllerHealth read_controller(unsigned adapter, Reach* reach, std::vector<std::string>* notes);
