// quskmon --json: the controllers' health as one JSON document.
#include "json_output.h"

#include "state_names.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// An idle operation gives "running": false and no other key, so a reader of the document tests
// running before it looks for drive or progress_ratio.
Json operation(const OperationHealth& op) {
    Json o = {{"running", op.running}};
    if (!op.running) return o;
    o["drive"] = op.drive;
    // With 1000 blocks and 250 left this is 0.75; a left above the size counts as the whole size,
    // so the ratio never goes below 0.
    o["progress_ratio"] = done_ratio(op);
    return o;
}

Json controller(const ControllerHealth& c) {
    Json j = {{"controller", c.adapter}, {"up", c.up}};
    if (!c.up) {
        j["error"] = c.why;
        return j;
    }
    j["firmware_version"] = firmware_text(c.firmware);
    // Made an array from the start, so that a controller without system drives gives [] and not
    // null.
    Json drives = Json::array();
    for (const DriveHealth& d : c.drives)
        drives.push_back({{"drive", d.number},
                          {"level", d.level},
                          {"state", state_name(DRIVE_STATES, d.state)},
                          {"size_bytes", d.blocks * BLOCK_BYTES},
                          {"members", d.members}});
    j["system_drives"] = std::move(drives);
    Json devices = Json::array();
    for (const DeviceHealth& d : c.devices) {
        Json device = {{"channel", d.channel},
                       {"target", d.target},
                       {"state", state_name(DEVICE_STATES, d.state)}};
        // Only a disk gets a size; the key is absent for other device types. The product needs 64
        // bits: 8388608 blocks are already 4294967296 bytes.
        if (d.type == DISK_TYPE) device["size_bytes"] = uint64_t(d.blocks) * BLOCK_BYTES;
        device["errors_total"] = {
            {"parity", d.parity}, {"soft", d.soft}, {"hard", d.hard}, {"misc", d.misc}};
        devices.push_back(std::move(device));
    }
    j["devices"] = std::move(devices);
    Json rebuild = operation(c.rebuild);
    // The progress and the device come from different records (rbstat and ENQ), so the device is
    // named only when both tell of a rebuild.
    if (c.rebuild.running && c.rebuild_device_known) {
        rebuild["channel"] = c.rebuild_channel;
        rebuild["target"] = c.rebuild_target;
    }
    j["rebuild"] = std::move(rebuild);
    j["check"] = operation(c.check);
    Json enclosures = Json::array();
    for (const EnclosureHealth& e : c.enclosures) {
        Json temperatures = Json::array();
        // A sensor byte of 78 is 68 degrees Fahrenheit, written as 20 degrees Celsius.
        for (const unsigned t : e.temperatures) temperatures.push_back(celsius(t));
        // Fan and power supply states go out as the enclosure's raw status bytes, without names;
        // only the temperatures are converted.
        enclosures.push_back({{"channel", e.channel},
                              {"target", e.target},
                              {"fan_status", e.fans},
                              {"power_supply_status", e.power_supplies},
                              {"temperatures_celsius", std::move(temperatures)}});
    }
    j["enclosures"] = std::move(enclosures);
    return j;
}

} // namespace

std::string json_document(std::span<const ControllerHealth> controllers) {
    Json list = Json::array();
    for (const ControllerHealth& c : controllers) list.push_back(controller(c));
    const Json doc = {{"schema_version", QUSKMON_SCHEMA_VERSION},
                      {"program", "quskmon"},
                      {"controllers", std::move(list)}};
    // The messages hold the system's texts and the kit's; a byte outside UTF-8 among them is
    // written as U+FFFD, never thrown on.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
