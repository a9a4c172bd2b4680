// qusksense's JSON document (docs/json.md): the records decoded (sense_text.h), each an object
// of the same fields its text shows, named as sg3-utils' library names them.
#pragma once

#include "sense_text.h"

#include <cstdio>
#include <vector>

// Writes the document of `records` (counted from 1) to `out` whole: false when the write fails.
bool print_records_json(FILE* out, const std::vector<DecodedSense>& records, bool library);
