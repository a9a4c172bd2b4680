// A small sysfs and /dev tree in a temporary directory, laid out the way the kernel lays
// the SCSI midlayer's: hosts, devices on the bus with their attributes, the generic, disk
// and tape classes linking back to them, and device nodes as plain files.
#pragma once

#include "child_process.h"

#include <filesystem>
#include <fstream>
#include <string>

struct FakeSysfs {
    TempDir tmp;

    const std::string& root() const { return tmp.path(); }

    void file(const std::string& rel, const std::string& content = "") const {
        const std::filesystem::path p = tmp.file(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void dir(const std::string& rel) const { std::filesystem::create_directories(tmp.file(rel)); }
    void link(const std::string& rel, const std::string& target) const {
        const std::filesystem::path p = tmp.file(rel);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }

    static std::string device_dir(const std::string& hctl) {
        return "sys/bus/scsi/devices/" + hctl;
    }

    // /sys/class/scsi_host/hostN with an empty scan attribute.
    const FakeSysfs& host(unsigned n) const {
        file("sys/class/scsi_host/host" + std::to_string(n) + "/scan");
        return *this;
    }
    const FakeSysfs& host_attribute(unsigned n, const std::string& name,
                                    const std::string& value) const {
        file("sys/class/scsi_host/host" + std::to_string(n) + "/" + name, value);
        return *this;
    }
    // /sys/bus/scsi/devices/H:C:T:L.
    const FakeSysfs& device(const std::string& hctl) const {
        dir(device_dir(hctl));
        return *this;
    }
    const FakeSysfs& attribute(const std::string& hctl, const std::string& name,
                               const std::string& value) const {
        file(device_dir(hctl) + "/" + name, value);
        return *this;
    }
    // The upper-level driver bound to the device: its driver link.
    const FakeSysfs& driver(const std::string& hctl, const std::string& name) const {
        dir("sys/bus/scsi/drivers/" + name);
        link(device_dir(hctl) + "/driver", "../../drivers/" + name);
        return *this;
    }
    // A generic node: /sys/class/scsi_generic/sgN/device and /dev/sgN.
    const FakeSysfs& generic(const std::string& hctl, const std::string& sg) const {
        dir(device_dir(hctl) + "/scsi_generic/" + sg);
        link("sys/class/scsi_generic/" + sg + "/device", "../../../bus/scsi/devices/" + hctl);
        file("dev/" + sg);
        return *this;
    }
    // A disk bound to sd: /sys/class/scsi_disk/H:C:T:L, its block device and queue, /dev/sdX.
    const FakeSysfs& disk(const std::string& hctl, const std::string& block) const {
        link("sys/class/scsi_disk/" + hctl + "/device", "../../../bus/scsi/devices/" + hctl);
        dir(device_dir(hctl) + "/block/" + block + "/queue");
        file("dev/" + block);
        return driver(hctl, "sd");
    }
    const FakeSysfs& queue(const std::string& hctl, const std::string& block,
                           const std::string& name, const std::string& value) const {
        file(device_dir(hctl) + "/block/" + block + "/queue/" + name, value);
        return *this;
    }
    // A tape bound to st: /sys/class/scsi_tape/nstN and /dev/nstN.
    const FakeSysfs& tape(const std::string& hctl, unsigned n) const {
        const std::string nst = "nst" + std::to_string(n);
        link("sys/class/scsi_tape/" + nst + "/device", "../../../bus/scsi/devices/" + hctl);
        file("dev/" + nst);
        return driver(hctl, "st");
    }
};
