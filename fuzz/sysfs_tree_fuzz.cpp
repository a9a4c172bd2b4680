// The Linux backend's view of sysfs on any tree: the input is a list of steps that lay out
// hosts, devices, their attributes, and the generic, disk and tape classes in a fresh
// directory; then every device path is named and every adapter query answered from it.
#include "fuzz_harness.h"
#include "linux_sysfs.h"
#include "scsi_records.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The input, read a byte at a time; past its end, zeros.
struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::string text() { // a length byte (at most 64), then the bytes
        const size_t n = std::min<size_t>(byte() % 65, size - std::min(at, size));
        std::string t(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return t;
    }
};

constexpr const char* DEVICE_ATTRIBUTES[] = {"inquiry", "type", "vendor", "model", "rev"};
constexpr const char* QUEUE_ATTRIBUTES[] = {"max_sectors_kb", "dma_alignment", "max_segments"};
constexpr const char* HOST_ATTRIBUTES[] = {"this_id", "max_sectors", "scan"};
constexpr const char* DRIVERS[] = {"sd", "st", "sr", "sg", "osst"};

void write_file(const fs::path& p, const std::string& content) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream(p, std::ios::binary) << content;
}

void link(const fs::path& p, const std::string& target) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    fs::create_symlink(target, p, ec);
}

// One step of the tree.
void lay(Input& in, const fs::path& root) {
    const unsigned step = in.byte() % 7;
    const std::string hctl = std::to_string(in.byte() % 3) + ":" + std::to_string(in.byte() % 3) +
                             ":" + std::to_string(in.byte() % 20) + ":" +
                             std::to_string(in.byte() % 4);
    const fs::path device = root / "sys/bus/scsi/devices" / hctl;
    const std::string to_device = "../../../bus/scsi/devices/" + hctl;
    const std::string n = std::to_string(in.byte() % 8);
    std::error_code ec;
    switch (step) {
    case 0: // a device with one attribute
        fs::create_directories(device, ec);
        write_file(device / DEVICE_ATTRIBUTES[in.byte() % std::size(DEVICE_ATTRIBUTES)], in.text());
        break;
    case 1: // its generic node
        fs::create_directories(device / "scsi_generic" / ("sg" + n), ec);
        link(root / "sys/class/scsi_generic" / ("sg" + n) / "device", to_device);
        write_file(root / "dev" / ("sg" + n), "");
        break;
    case 2: // a disk, with a queue attribute
        link(root / "sys/class/scsi_disk" / hctl / "device", to_device);
        write_file(device / "block" / ("sd" + n) / "queue" /
                       QUEUE_ATTRIBUTES[in.byte() % std::size(QUEUE_ATTRIBUTES)],
                   in.text());
        write_file(root / "dev" / ("sd" + n), "");
        break;
    case 3: // a tape
        link(root / "sys/class/scsi_tape" / ("nst" + n) / "device", to_device);
        write_file(root / "dev" / ("nst" + n), "");
        break;
    case 4: // a host attribute
        write_file(root / "sys/class/scsi_host" / ("host" + std::to_string(in.byte() % 3)) /
                       HOST_ATTRIBUTES[in.byte() % std::size(HOST_ATTRIBUTES)],
                   in.text());
        break;
    case 5: // the driver bound to a device
        fs::create_directories(device, ec);
        link(device / "driver",
             std::string("../../drivers/") + DRIVERS[in.byte() % std::size(DRIVERS)]);
        break;
    default: // an entry of another name
        fs::create_directories(root / "sys/bus/scsi/devices" / in.text(), ec);
        break;
    }
}

const fs::path& work_directory() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "qusk-fuzz-sysfs-XXXXXX").string();
        if (mkdtemp(t.data()) == nullptr) std::abort();
        return fs::path(t);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = work_directory() / "tree";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    Input in{data, size};
    for (int steps = 0; in.more() && steps < 64; ++steps) lay(in, root);

    // An INQUIRY that answers for some devices only.
    const InquirySender sender = [](const ScsiAddress& a, MutableBytes out) {
        if (a.target % 2 == 0) return false;
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i);
        return true;
    };
    for (const char* path :
         {"\\\\.\\SCSI0:", "\\\\.\\SCSI1:", "\\\\.\\SCSI2:", "\\\\.\\PHYSICALDRIVE0",
          "\\\\.\\PHYSICALDRIVE1", "\\\\.\\Tape0", "\\\\.\\Tape1", "\\\\.\\e:"}) {
        DeviceName name;
        int error = 0;
        if (!map_device_name(root.string(), path, &name, &error)) continue;
        std::vector<uint8_t> out(INQUIRY_BUFFER_SIZE);
        uint32_t returned = 0;
        unsigned left_out = 0;
        (void)query_inquiry_data(root.string(), name, sender, out, &returned, &left_out, &error);
        (void)query_address(root.string(), name, out, &returned, &error);
        (void)query_capabilities(root.string(), name, out, &returned, &error);
        (void)rescan_host(root.string(), name, &error);
        (void)generic_node(root.string(), name.address);
    }
    return 0;
}

// A host with a claimed disk that has its generic node and queue, and a tape. Each step is
// its step byte, four address bytes, a node number, then what the step reads.
std::vector<std::string> fuzz_seeds() {
    std::string s;
    auto bytes = [&](std::initializer_list<uint8_t> b) { s.append(b.begin(), b.end()); };
    auto text = [&](const std::string& t) {
        s.push_back(char(t.size()));
        s += t;
    };
    bytes({4, 0, 0, 0, 0, 0, 0, 2}); // host0 scan
    text("");
    bytes({0, 0, 0, 0, 0, 0, 1}); // 0:0:0:0 type
    text("0\n");
    bytes({0, 0, 0, 0, 0, 0, 2}); // its vendor
    text("QUSK    \n");
    bytes({1, 0, 0, 0, 0, 0});    // its sg0
    bytes({2, 0, 0, 0, 0, 0, 0}); // sda, max_sectors_kb
    text("256\n");
    bytes({5, 0, 0, 0, 0, 0, 0}); // sd bound to it
    bytes({0, 0, 0, 5, 0, 0, 0}); // 0:0:5:0 inquiry
    text(std::string(36, 'A'));
    bytes({3, 0, 0, 5, 0, 0}); // nst0
    return {s, std::string(16, '\0')};
}
