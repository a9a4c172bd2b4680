// One device's line of the listing, in the manner of lsscsi.
#include "device_line.h"

#include "bytes.h"
#include "device_text.h"
#include "port_name.h"
#include "scsi_codes.h"

#include <cstdio>
#include <string>

namespace {

// lsscsi's short names of the peripheral device types.
std::string type_name(unsigned type) {
    static const char* const NAMES[32] = {
        "disk",    "tape",  "printer", "process", "worm",    "cd/dvd",  "scanner", "optical",
        "mediumx", "comms", nullptr,   nullptr,   "storage", "enclosu", "sim dsk", "opti rd",
        "bridge",  "osd",   "adi",     "sec man", "zbc",     nullptr,   nullptr,   nullptr,
        nullptr,   nullptr, nullptr,   nullptr,   nullptr,   nullptr,   "wlun",    "no dev",
    };
    if (type < 32 && NAMES[type] != nullptr) return NAMES[type];
    char text[16];
    std::snprintf(text, sizeof text, "(0x%x)", type);
    return text;
}

// A fixed-width field of the INQUIRY data, as a device string is shown, blank-padded to its
// width past a zero byte.
std::string inquiry_text(const uint8_t* inquiry, size_t offset, size_t length) {
    std::string text = device_text(Bytes(inquiry + offset, length));
    text.resize(length, ' ');
    return text;
}

} // namespace

void print_device(const ListedDevice& d, const std::vector<KnownName>& known,
                  const std::vector<std::string>& nodes, bool long_form, bool names_only) {
    const Address& a = d.address;
    char address[48];
    std::snprintf(address, sizeof address, "[%u:%u:%u:%u]", a.adapter, a.bus, a.target, a.lun);
    std::vector<std::string> names;
    if (std::string port = format_port_name({a.adapter, a.bus, a.target, a.lun}); !port.empty())
        names.push_back(port);
    for (const KnownName& k : known)
        if (k.address == a) names.push_back(k.name);
    names.insert(names.end(), nodes.begin(), nodes.end());
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(name);
    }
    if (names_only)
        std::printf("%s %s\n", address, joined.empty() ? "-" : joined.c_str());
    else
        std::printf("%-13s%-8s%s %s %s  %7s  %s\n", address,
                    type_name(d.inquiry[0] & PERIPHERAL_TYPE_MASK).c_str(),
                    inquiry_text(d.inquiry, 8, 8).c_str(), inquiry_text(d.inquiry, 16, 16).c_str(),
                    inquiry_text(d.inquiry, 32, 4).c_str(), d.size.c_str(),
                    joined.empty() ? "-" : joined.c_str());
    if (!long_form) return;
    std::printf("  claimed: %s  inquiry header:", d.claimed ? "yes" : "no");
    for (size_t k = 0; k < 8; ++k) std::printf(" %02X", d.inquiry[k]);
    std::printf("\n");
}
