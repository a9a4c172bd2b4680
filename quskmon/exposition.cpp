// The Prometheus text exposition of the controllers' health.
#include "exposition.h"

#include "state_names.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

namespace {

// Writes the controllers' health one metric family at a time, since the text format wants a
// family's lines together under one header. FAMILIES ties each name, type and help text to a
// function that prints one controller's lines; write_exposition runs it for the controllers that
// are up, normally into memory first, and writes the header only if something was printed.
// quskmon_up is handled apart, because it also covers controllers that are down. The functions
// spell out the metric names again, so a name must be changed both there and in the table.
void family(FILE* out, const char* name, const char* type, const char* help) {
    std::fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// Every family's series of the controllers that are up, one function per family.
using Series = void (*)(FILE* out, const ControllerHealth& c);

// A sample's value must be a number, so the version text travels in a label and the value stays 1.
void firmware_series(FILE* out, const ControllerHealth& c) {
    std::fprintf(out, "quskmon_firmware_info{controller=\"%u\",version=\"%s\"} 1\n", c.adapter,
                 firmware_text(c.firmware).c_str());
}

// A state as a labelled gauge: one series of NAME{LABELS,state="..."} for each state of
// `states`, 1 for the one the code is, and state="unknown", 1 when it is none of them.
template <size_t N>
void state_series(FILE* out, const char* name, const std::string& labels,
                  const StateName (&states)[N], unsigned state) {
    // States that do not apply are written as 0 rather than left out, so a series does not vanish
    // when the state changes. A table of three states gives four lines for each drive, the unknown
    // one included.
    for (const StateName& s : states)
        std::fprintf(out, "%s{%s,state=\"%s\"} %d\n", name, labels.c_str(), s.name,
                     state == s.code ? 1 : 0);
    std::fprintf(out, "%s{%s,state=\"unknown\"} %d\n", name, labels.c_str(),
                 known_state(states, state) ? 0 : 1);
}

void drive_state_series(FILE* out, const ControllerHealth& c) {
    for (const DriveHealth& d : c.drives) {
        // Three 32-bit numbers of ten digits each make 61 characters with their labels, so the
        // text fits without being cut. A longer label set needs a new count.
        char labels[96];
        std::snprintf(labels, sizeof labels, "controller=\"%u\",drive=\"%u\",level=\"%u\"",
                      c.adapter, d.number, d.level);
        state_series(out, "quskmon_system_drive_state", labels, DRIVE_STATES, d.state);
    }
}

void drive_size_series(FILE* out, const ControllerHealth& c) {
    for (const DriveHealth& d : c.drives)
        std::fprintf(
            out, "quskmon_system_drive_size_bytes{controller=\"%u\",drive=\"%u\"} %" PRIu64 "\n",
            c.adapter, d.number, d.blocks * BLOCK_BYTES);
}

void drive_members_series(FILE* out, const ControllerHealth& c) {
    for (const DriveHealth& d : c.drives)
        std::fprintf(out, "quskmon_system_drive_members{controller=\"%u\",drive=\"%u\"} %u\n",
                     c.adapter, d.number, d.members);
}

void device_state_series(FILE* out, const ControllerHealth& c) {
    for (const DeviceHealth& d : c.devices) {
        // At ten digits for each number this comes to 64 characters, still within the array.
        char labels[96];
        std::snprintf(labels, sizeof labels, "controller=\"%u\",channel=\"%u\",target=\"%u\"",
                      c.adapter, d.channel, d.target);
        state_series(out, "quskmon_device_state", labels, DEVICE_STATES, d.state);
    }
}

// Disks only: the enclosure processor has no blocks.
void device_size_series(FILE* out, const ControllerHealth& c) {
    // The block count is widened before the multiplication, so that the product is formed in 64
    // bits, as the PRIu64 format expects.
    for (const DeviceHealth& d : c.devices)
        if (d.type == DISK_TYPE)
            std::fprintf(
                out,
                "quskmon_device_size_bytes{controller=\"%u\",channel=\"%u\",target=\"%u\"} "
                "%" PRIu64 "\n",
                c.adapter, d.channel, d.target, uint64_t(d.blocks) * BLOCK_BYTES);
}

void device_errors_series(FILE* out, const ControllerHealth& c) {
    for (const DeviceHealth& d : c.devices) {
        // Lays the four counters out as rows, so that they share one metric name and differ only
        // in the `kind` label; a zero count is printed too.
        const struct {
            const char* kind;
            unsigned count;
        } counters[] = {{"parity", d.parity}, {"soft", d.soft}, {"hard", d.hard}, {"misc", d.misc}};
        for (const auto& k : counters)
            std::fprintf(out,
                         "quskmon_device_errors_total{controller=\"%u\",channel=\"%u\","
                         "target=\"%u\",kind=\"%s\"} %u\n",
                         c.adapter, d.channel, d.target, k.kind, k.count);
    }
}

void rebuild_running_series(FILE* out, const ControllerHealth& c) {
    std::fprintf(out, "quskmon_rebuild_running{controller=\"%u\"} %d\n", c.adapter,
                 c.rebuild.running ? 1 : 0);
}

void rebuild_ratio_series(FILE* out, const ControllerHealth& c) {
    // An idle controller prints no ratio, as 0 would look like a rebuild just begun. If none is
    // rebuilding, the family drops out of the output, while quskmon_rebuild_running still reports
    // 0.
    if (!c.rebuild.running) return;
    // Channel and target are labels only when the device is known; otherwise the labels are left
    // off rather than filled with a made-up address.
    if (c.rebuild_device_known)
        std::fprintf(out,
                     "quskmon_rebuild_progress_ratio{controller=\"%u\",drive=\"%u\",channel=\"%u\","
                     "target=\"%u\"} %.6g\n",
                     c.adapter, c.rebuild.drive, c.rebuild_channel, c.rebuild_target,
                     done_ratio(c.rebuild));
    else
        std::fprintf(out, "quskmon_rebuild_progress_ratio{controller=\"%u\",drive=\"%u\"} %.6g\n",
                     c.adapter, c.rebuild.drive, done_ratio(c.rebuild));
}

void check_running_series(FILE* out, const ControllerHealth& c) {
    std::fprintf(out, "quskmon_check_running{controller=\"%u\"} %d\n", c.adapter,
                 c.check.running ? 1 : 0);
}

void check_ratio_series(FILE* out, const ControllerHealth& c) {
    // As with the rebuild, there is no line unless a check is running.
    if (!c.check.running) return;
    std::fprintf(out, "quskmon_check_progress_ratio{controller=\"%u\",drive=\"%u\"} %.6g\n",
                 c.adapter, c.check.drive, done_ratio(c.check));
}

// The member pointer picks which list of the enclosure to print, so fans and power supplies share
// this loop. An element's label is its position from 0: fan statuses 0 and 1 give fan="0" with
// value 0 and fan="1" with value 1.
void element_series(FILE* out, const ControllerHealth& c, const char* metric, const char* label,
                    std::vector<unsigned> EnclosureHealth::*elements) {
    for (const EnclosureHealth& e : c.enclosures) {
        const std::vector<unsigned>& values = e.*elements;
        for (size_t i = 0; i < values.size(); ++i)
            std::fprintf(out, "%s{controller=\"%u\",channel=\"%u\",target=\"%u\",%s=\"%zu\"} %u\n",
                         metric, c.adapter, e.channel, e.target, label, i, values[i]);
    }
}

void fan_series(FILE* out, const ControllerHealth& c) {
    element_series(out, c, "quskmon_enclosure_fan_status", "fan", &EnclosureHealth::fans);
}

void power_supply_series(FILE* out, const ControllerHealth& c) {
    element_series(out, c, "quskmon_enclosure_power_supply_status", "power_supply",
                   &EnclosureHealth::power_supplies);
}

// SAF-TE gives degrees Fahrenheit plus 10.
void temperature_series(FILE* out, const ControllerHealth& c) {
    // Does not go through element_series, which prints the raw integers: these are converted first
    // and may have a fraction. A raw 87 stands for 77 degrees Fahrenheit, which is 25 Celsius.
    for (const EnclosureHealth& e : c.enclosures)
        for (size_t i = 0; i < e.temperatures.size(); ++i)
            std::fprintf(out,
                         "quskmon_enclosure_temperature_celsius{controller=\"%u\",channel=\"%u\","
                         "target=\"%u\",sensor=\"%zu\"} %.6g\n",
                         c.adapter, e.channel, e.target, i, celsius(e.temperatures[i]));
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
    // Must print nothing at all for a controller that has nothing to show: write_exposition drops
    // a family by finding its text empty.
    Series series;
};

// The order here is the order of the output. A new family needs a row and a function whose lines
// use the same metric name.
constexpr Family FAMILIES[] = {
    {"quskmon_firmware_info", "gauge", "The controller's firmware version (always 1).",
     firmware_series},
    {"quskmon_system_drive_state", "gauge",
     "1 for the state the system drive is in (online, critical, offline, unknown), else 0.",
     drive_state_series},
    {"quskmon_system_drive_size_bytes", "gauge", "The system drive's usable size.",
     drive_size_series},
    {"quskmon_system_drive_members", "gauge", "The system drive's member devices.",
     drive_members_series},
    {"quskmon_device_state", "gauge",
     "1 for the state the device is in (dead, rebuild, online, standby, offline, unknown), "
     "else 0.",
     device_state_series},
    {"quskmon_device_size_bytes", "gauge", "The device's size.", device_size_series},
    {"quskmon_device_errors_total", "counter",
     "The device's errors of each kind (parity, soft, hard, misc); the controller stops each "
     "at 255.",
     device_errors_series},
    {"quskmon_rebuild_running", "gauge", "1 while a rebuild runs, else 0.", rebuild_running_series},
    {"quskmon_rebuild_progress_ratio", "gauge", "The part of the running rebuild done, 0 to 1.",
     rebuild_ratio_series},
    {"quskmon_check_running", "gauge", "1 while a consistency check runs, else 0.",
     check_running_series},
    {"quskmon_check_progress_ratio", "gauge",
     "The part of the running consistency check done, 0 to 1.", check_ratio_series},
    {"quskmon_enclosure_fan_status", "gauge",
     "The enclosure's fan status: 0 operational, 1 malfunctioning, 2 not installed, 128 "
     "unknown.",
     fan_series},
    {"quskmon_enclosure_power_supply_status", "gauge",
     "The enclosure's power supply status: 0 operational and on, 1 operational and off, 16 "
     "malfunctioning and on, 17 malfunctioning and off, 32 not present, 33 present, 128 "
     "unknown.",
     power_supply_series},
    {"quskmon_enclosure_temperature_celsius", "gauge", "The enclosure's temperature sensor.",
     temperature_series},
};

} // namespace

void write_exposition(FILE* out, std::span<const ControllerHealth> controllers) {
    // Written without looking first, so this header appears even for an empty span.
    family(out, "quskmon_up", "gauge", "1 when the controller answered, else 0.");
    for (const ControllerHealth& c : controllers)
        std::fprintf(out, "quskmon_up{controller=\"%u\"} %d\n", c.adapter, c.up ? 1 : 0);
    // A family without series is left out whole, HELP and TYPE too.
    for (const Family& f : FAMILIES) {
        // open_memstream keeps the addresses of these two and fills them in, so they must outlive
        // the stream.
        char* text = nullptr;
        size_t size = 0;
        FILE* series = open_memstream(&text, &size);
        if (series == nullptr) { // no memory to look first: the header goes out anyway
            family(out, f.name, f.type, f.help);
            // Without the buffer the lines go straight to `out`, so a family that prints nothing
            // leaves a bare header, which the format allows.
            for (const ControllerHealth& c : controllers)
                if (c.up) f.series(out, c);
            continue;
        }
        // The lines of each controller that is up are gathered before the header is decided on, so
        // one header serves them all.
        for (const ControllerHealth& c : controllers)
            if (c.up) f.series(series, c);
        // Closing flushes the stream and settles `text` and `size`; reading either before this
        // could miss buffered output.
        std::fclose(series);
        if (size > 0) {
            family(out, f.name, f.type, f.help);
            std::fwrite(text, 1, size, out);
        }
        // The buffer belongs to the caller once the stream is closed, and is released whether or
        // not anything was written to it.
        std::free(text);
    }
}
