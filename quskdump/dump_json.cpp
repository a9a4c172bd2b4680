// The JSON side of DumpOut (dump_out.h): the fields of the printers gathered into one
// document in the order the text shows them, written whole at the end of the run. Bytes of a
// record that are not UTF-8 (a label's name, say) are written as U+FFFD, never thrown on.
#include "dump_out.h"

#include <nlohmann/json.hpp>

#include <cstdarg>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

constexpr int QUSKDUMP_SCHEMA_VERSION = 1;

struct DumpJson {
    Json document;
    std::vector<Json*> open; // the innermost object or list last
};

namespace {

void vtext(DumpOut out, const char* format, va_list args) {
    if (out.file != nullptr) std::vfprintf(out.file, format, args);
}

// The object fields go into: the innermost open object; before any record, none.
Json* current(DumpJson* doc) {
    if (doc->open.empty()) return nullptr;
    Json* top = doc->open.back();
    return top->is_object() ? top : nullptr;
}

// A field of the innermost object, or the next element of the innermost list.
void put(DumpOut out, const char* key, Json value) {
    if (out.json == nullptr || out.json->open.empty()) return;
    Json* top = out.json->open.back();
    if (top->is_array())
        top->push_back(std::move(value));
    else
        (*top)[key] = std::move(value);
}

} // namespace

void out_text(DumpOut out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtext(out, format, args);
    va_end(args);
}

void out_record(DumpOut out, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtext(out, format, args);
    va_end(args);
    if (out.json == nullptr) return;
    Json& records = out.json->document["records"];
    records.push_back(Json::object({{"record", id}}));
    out.json->open.assign(1, &records.back());
}

void out_num(DumpOut out, const char* key, int64_t value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtext(out, format, args);
    va_end(args);
    if (out.json != nullptr) put(out, key, value); // no JSON value made for the text alone
}

void out_flag(DumpOut out, const char* key, bool value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtext(out, format, args);
    va_end(args);
    if (out.json != nullptr) put(out, key, value); // no JSON value made for the text alone
}

void out_str(DumpOut out, const char* key, const char* value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtext(out, format, args);
    va_end(args);
    if (out.json != nullptr) put(out, key, value); // no JSON value made for the text alone
}

void out_list(DumpOut out, const char* key) {
    if (out.json == nullptr) return;
    Json* obj = current(out.json);
    if (obj == nullptr) return;
    (*obj)[key] = Json::array();
    out.json->open.push_back(&(*obj)[key]);
}

void out_item(DumpOut out) {
    if (out.json == nullptr || out.json->open.empty()) return;
    Json* list = out.json->open.back();
    if (!list->is_array()) return;
    list->push_back(Json::object());
    out.json->open.push_back(&list->back());
}

void out_end(DumpOut out) {
    if (out.json != nullptr && out.json->open.size() > 1) out.json->open.pop_back();
}

void out_error(DumpOut out, const char* message) {
    if (out.file != nullptr) std::fputs(message, out.file);
    if (out.json == nullptr) return;
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    json_document_error(out.json, text.c_str());
}

DumpJson* json_document_new() {
    auto* doc = new DumpJson;
    doc->document["schema_version"] = QUSKDUMP_SCHEMA_VERSION;
    doc->document["program"] = "quskdump";
    doc->document["records"] = Json::array();
    return doc;
}

void json_document_error(DumpJson* doc, const char* message) {
    doc->document["error"] = message;
    doc->open.clear();
}

bool json_document_write(DumpJson* doc, FILE* file) {
    const std::string text =
        doc->document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

void json_document_free(DumpJson* doc) {
    delete doc;
}
