// One device's line of the listing, in the manner of lsscsi.
#include "device_line.h"

#include "bytes.h"
#include "device_text.h"
#include "port_name.h"
#include "scsi_codes.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

// Written as "schema_version" in the JSON document, so that readers can tell which layout they
// have.
constexpr int QUSKLS_SCHEMA_VERSION = 1;

// lsscsi's short names of the peripheral device types.
std::string type_name(unsigned type) {
    static const char* const NAMES[32] = {
        "disk",    "tape",  "printer", "process", "worm",    "cd/dvd",  "scanner", "optical",
        "mediumx", "comms", nullptr,   nullptr,   "storage", "enclosu", "sim dsk", "opti rd",
        "bridge",  "osd",   "adi",     "sec man", "zbc",     nullptr,   nullptr,   nullptr,
        nullptr,   nullptr, nullptr,   nullptr,   nullptr,   nullptr,   "wlun",    "no dev",
    };
    // A type with no name in the table is shown by number: 0x0a becomes "(0xa)".
    if (type < 32 && NAMES[type] != nullptr) return NAMES[type];
    char text[16];
    std::snprintf(text, sizeof text, "(0x%x)", type);
    return text;
}

// A fixed-width field of the INQUIRY data, as a device string is shown, blank-padded to its
// width past a zero byte.
std::string inquiry_text(const uint8_t* inquiry, size_t offset, size_t length) {
    // The resize cuts as well as pads, so the result has exactly `length` characters and the
    // columns of print_device line up.
    std::string text = device_text(Bytes(inquiry + offset, length));
    text.resize(length, ' ');
    return text;
}

} // namespace

// The order of names is fixed here: the port name when there is one, then the known names in the
// order find_names met them, then the nodes. `known` covers all devices and is filtered by
// comparing the whole address.
DeviceFields device_fields(const ListedDevice& d, const std::vector<KnownName>& known,
                           const std::vector<std::string>& nodes) {
    DeviceFields f;
    const Address& a = d.address;
    f.address = a;
    f.type = d.inquiry[0] & PERIPHERAL_TYPE_MASK;
    f.type_name = type_name(f.type);
    // Standard INQUIRY data keeps the vendor in bytes 8 to 15, the product in 16 to 31 and the
    // revision in 32 to 35.
    f.vendor = inquiry_text(d.inquiry, 8, 8);
    f.product = inquiry_text(d.inquiry, 16, 16);
    f.revision = inquiry_text(d.inquiry, 32, 4);
    f.size = d.size;
    if (std::string port = format_port_name({a.adapter, a.bus, a.target, a.lun}); !port.empty())
        f.names.push_back(port);
    for (const KnownName& k : known)
        if (k.address == a) f.names.push_back(k.name);
    f.names.insert(f.names.end(), nodes.begin(), nodes.end());
    f.claimed = d.claimed;
    for (size_t k = 0; k < 8; ++k) f.header[k] = d.inquiry[k];
    return f;
}

void print_device(const DeviceFields& f, bool long_form, bool names_only) {
    const Address& a = f.address;
    char address[48];
    std::snprintf(address, sizeof address, "[%u:%u:%u:%u]", a.adapter, a.bus, a.target, a.lun);
    std::string joined;
    for (const std::string& name : f.names) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(name);
    }
    // A device without names gets "-" in both forms, so the last column is never empty.
    if (names_only)
        std::printf("%s %s\n", address, joined.empty() ? "-" : joined.c_str());
    else
        std::printf("%-13s%-8s%s %s %s  %7s  %s\n", address, f.type_name.c_str(), f.vendor.c_str(),
                    f.product.c_str(), f.revision.c_str(), f.size.c_str(),
                    joined.empty() ? "-" : joined.c_str());
    // The second line follows with names_only too, since this test does not depend on it.
    if (!long_form) return;
    std::printf("  claimed: %s  inquiry header:", f.claimed ? "yes" : "no");
    for (size_t k = 0; k < 8; ++k) std::printf(" %02X", f.header[k]);
    std::printf("\n");
}

namespace {

// A padded INQUIRY string without its trailing blanks.
std::string trimmed(const std::string& text) {
    // For an all-blank field find_last_not_of returns npos, and the JSON gets an empty string.
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace

void print_devices_json(const std::vector<DeviceFields>& devices, bool long_form) {
    using Json = nlohmann::ordered_json;
    Json adapters = Json::array();
    for (const DeviceFields& f : devices) {
        const Address& a = f.address;
        // Only the last group is compared, so devices of one adapter must be adjacent in
        // `devices`; list_devices ensures this by walking one adapter after another. Were they
        // mixed, an adapter would appear twice. The empty test comes first because back() needs an
        // element. An adapter without devices gets no group.
        if (adapters.empty() || adapters.back()["adapter"] != a.adapter)
            adapters.push_back(Json{{"adapter", a.adapter}, {"devices", Json::array()}});
        // The ordered JSON type keeps the keys in the order written here. The padding that
        // print_device needs is trimmed off, and a size of "-" becomes null, so a reader need not
        // know the placeholder.
        Json device = {
            {"address",
             {{"adapter", a.adapter}, {"bus", a.bus}, {"target", a.target}, {"lun", a.lun}}},
            {"type", f.type},
            {"type_name", f.type_name},
            {"vendor", trimmed(f.vendor)},
            {"product", trimmed(f.product)},
            {"revision", trimmed(f.revision)},
            {"size", f.size == "-" ? Json(nullptr) : Json(f.size)},
            {"names", f.names},
        };
        if (long_form) {
            device["claimed"] = f.claimed;
            // The bytes go through a vector of unsigned, giving an array of eight numbers.
            device["inquiry_header"] = Json(std::vector<unsigned>(f.header, f.header + 8));
        }
        adapters.back()["devices"].push_back(std::move(device));
    }
    // `adapters` is moved from here, so it must not be used after this statement.
    const Json doc = {{"schema_version", QUSKLS_SCHEMA_VERSION},
                      {"program", "quskls"},
                      {"adapters", std::move(adapters)}};
    // Device strings reach here as device_text made them (printable ASCII); should a byte
    // outside UTF-8 come through a name, it is written as U+FFFD, never thrown on.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    // The document is built whole before anything is written, and its length is passed explicitly.
    std::fwrite(text.data(), 1, text.size(), stdout);
}
