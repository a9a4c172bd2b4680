// Where a printer writes: the text of a record, or the same fields into a JSON document.
//
// Every printer decodes its record once and hands each value to one of the calls below
// together with the text it prints for it. A DumpOut made from a FILE* prints that text and
// nothing else, byte for byte; one made from a DumpJson (dump_json.cpp) prints nothing and
// adds the value to the document instead, under the name the text labels it by. So the text
// and the JSON of a record come from the same decoded values.
#pragma once

#include <cstdint>
#include <cstdio>

#define DUMP_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

struct DumpJson;

struct DumpOut {
    FILE* file = nullptr;     // the text goes here
    DumpJson* json = nullptr; // or the fields into this document
    DumpOut(FILE* f) : file(f) {}
    explicit DumpOut(DumpJson* j) : json(j) {}
};

// Text only: headings, separators, the shape of a line.
void out_text(DumpOut out, const char* format, ...) DUMP_PRINTF(2, 3);
// A record begins: its heading line in the text; a new member of "records", {"record": id}.
void out_record(DumpOut out, const char* id, const char* format, ...) DUMP_PRINTF(3, 4);
// A field and its text: a number, a flag (true for "+"), a name.
void out_num(DumpOut out, const char* key, int64_t value, const char* format, ...)
    DUMP_PRINTF(4, 5);
void out_flag(DumpOut out, const char* key, bool value, const char* format, ...) DUMP_PRINTF(4, 5);
void out_str(DumpOut out, const char* key, const char* value, const char* format, ...)
    DUMP_PRINTF(4, 5);
// A list of the current object (an array member named `key`), an object appended to the
// current list, and the end of the innermost list or object. Nothing in the text.
void out_list(DumpOut out, const char* key);
void out_item(DumpOut out);
void out_end(DumpOut out);

// A message that ends the dumps: its text, or the document's "error" (without the newline).
void out_error(DumpOut out, const char* message);

// The JSON document of a run (dump_json.cpp): made empty, the error that ended the dumps (a
// size message, an illegal page), written whole to `file` (false when the write fails), freed.
DumpJson* json_document_new();
void json_document_error(DumpJson* doc, const char* message);
bool json_document_write(DumpJson* doc, FILE* file);
void json_document_free(DumpJson* doc);
