// The iSCSI target in configfs: target/iscsi/IQN/tpgt_1 with its lun/, np/ and attrib/.
#include "serve/serve_iscsi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Builds and removes an iSCSI target through configfs, where making a directory or writing an
// attribute acts on the kernel. fabric, target and tpg give the nested paths the rest works on.
// parse_portal checks a portal's text, which make_iscsi_target then uses as a directory name under
// np/. Making goes from the outer directory inwards and enables the TPG last; removing disables
// first and goes from the inside out. Nothing is remembered between the two: removal reads from
// configfs what is there.
constexpr unsigned MAX_PORT = 65535;

std::string fabric() {
    return std::string(CONFIGFS_TARGET) + "/iscsi";
}
std::string target() {
    return fabric() + "/" + SERVE_ISCSI_IQN;
}
std::string tpg() {
    return target() + "/tpgt_1";
}

} // namespace

bool parse_portal(const std::string& text, std::string* portal, std::string* problem) {
    // The last colon splits the text, as an IPv6 address has its own: "[::1]:3260" gives "[::1]"
    // and "3260".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        *problem = "it is not ADDR:PORT";
        return false;
    }
    std::string address = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // The brackets decide which family is tried, so "::1:3260" is refused: "::1" without brackets
    // is tested only as IPv4.
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    if (bracketed) address = address.substr(1, address.size() - 2);
    unsigned char bytes[16];
    const bool v4 = !bracketed && inet_pton(AF_INET, address.c_str(), bytes) == 1;
    const bool v6 = bracketed && inet_pton(AF_INET6, address.c_str(), bytes) == 1;
    if (!v4 && !v6) {
        *problem = "its address is neither IPv4 nor IPv6 in brackets";
        return false;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // strtoul skips spaces and takes a sign, hence the test of the first character. A leading zero
    // is refused, and a number too big for the type comes back as ULONG_MAX, above MAX_PORT.
    if (port.empty() || port[0] < '0' || port[0] > '9' || *end != '\0' || number == 0 ||
        number > MAX_PORT || port[0] == '0') {
        *problem = "its port is not a number from 1 to 65535";
        return false;
    }
    *portal = text;
    return true;
}

LabError make_iscsi_target(const std::vector<Backstore>& backstores, const std::string& portal,
                           bool no_auth) {
    // EEXIST counts as success, as the directory may appear between the test and mkdir.
    if (!exists(fabric()) && mkdir(fabric().c_str(), 0755) != 0 && errno != EEXIST)
        return lab_failure(errno, "qusklab: the kernel's target has no iSCSI fabric: "
                                  "iscsi_target_mod is not loaded and could not be loaded "
                                  "(modprobe iscsi_target_mod)");
    if (LabError failure = make_directory(target())) return failure;
    if (LabError failure = make_directory(tpg())) return failure;
    if (LabError failure = link_luns(tpg(), backstores)) return failure;
    const std::string np = tpg() + "/np/" + portal;
    // (The kernel answers a portal it cannot bind, its port held by another program, with
    // EINVAL, and says why in its log.)
    if (mkdir(np.c_str(), 0755) != 0) {
        const int error = errno;
        return lab_failure(error, lab_format("qusklab: the kernel cannot listen on %s: %s "
                                             "(another program may hold the port; the kernel's "
                                             "log says why)",
                                             portal.c_str(), std::strerror(error)));
    }
    // Demo mode: every initiator gets an ACL of its own when it logs in, with every LUN,
    // writable.
    const std::string attrib = tpg() + "/attrib/";
    if (LabError failure = write_attribute(attrib + "generate_node_acls", "1")) return failure;
    if (LabError failure = write_attribute(attrib + "cache_dynamic_acls", "1")) return failure;
    if (LabError failure = write_attribute(attrib + "demo_mode_write_protect", "0")) return failure;
    if (no_auth)
        if (LabError failure = write_attribute(attrib + "authentication", "0")) return failure;
    // Enabled last, so that the LUNs and the login rules are in place before an initiator can log
    // in.
    return write_attribute(tpg() + "/enable", "1");
}

LabError remove_iscsi_target() {
    // No target is a success, so this can be called without knowing whether one was made.
    if (!exists(target())) return {};
    for (const std::string& group : names_in(target(), DT_DIR)) {
        if (group.compare(0, 5, "tpgt_") != 0) continue; // the target's own groups stay with it
        const std::string dir = target() + "/" + group;
        std::string enabled;
        // read_attribute returns a failure, so `!` means it was read. A TPG that is not enabled,
        // as when making it stopped halfway, skips the write.
        if (!read_attribute(dir + "/enable", &enabled) && enabled == "1")
            if (LabError failure = write_attribute(dir + "/enable", "0")) return failure;
        // configfs refuses to remove a directory that still holds made directories or links, so
        // portals and LUNs go before the TPG, and the TPGs before the target.
        for (const std::string& np : names_in(dir + "/np", DT_DIR))
            if (LabError failure = remove_directory(dir + "/np/" + np)) return failure;
        if (LabError failure = unlink_luns(dir)) return failure;
        if (LabError failure = remove_directory(dir)) return failure;
    }
    return remove_directory(target());
}
