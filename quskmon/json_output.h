// quskmon --json: the controllers' health as one JSON document, the same facts as the
// exposition's series (docs/json.md, "quskmon --json").
#pragma once

#include "health.h"

#include <span>
#include <string>

constexpr int QUSKMON_SCHEMA_VERSION = 1;

// The document of `controllers`, whole, with its last line end. A controller that is not up
// has its number, "up": false and what failed alone.
std::string json_document(std::span<const ControllerHealth> controllers);
