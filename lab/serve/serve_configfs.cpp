// The kernel's SCSI target through configfs: files opened as what they must be, every write
// checked, every read bounded.
#include "serve/serve_configfs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

LabError system_failure(int error, const char* what, const std::string& path) {
    return lab_failure(
        error, lab_format("qusklab: cannot %s %s: %s", what, path.c_str(), std::strerror(error)));
}

namespace {

constexpr const char* CONFIGFS_MOUNT = "/sys/kernel/config";
constexpr long CONFIGFS_MAGIC_NUMBER = 0x62656570;
constexpr const char* UIO_CLASS = "/sys/class/uio";
constexpr const char* HBA_PREFIX = "user_";
constexpr const char* DEV_CONFIG_SUBTYPE = "qusk";
constexpr size_t ATTRIBUTE_MAX = 256;

std::string core() {
    return std::string(CONFIGFS_TARGET) + "/core";
}
std::string loopback() {
    return std::string(CONFIGFS_TARGET) + "/loopback";
}
std::string loop_tpg() {
    return loopback() + "/" + SERVE_LOOP_WWN + "/tpgt_1";
}

} // namespace

// A dangling link counts as existing, and any lstat failure, a refused permission included, reads
// as absent.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The text goes out in a single write because configfs takes each write as a complete value; a
// short count is therefore an EIO failure, not a reason to send the rest. Without O_CREAT, a
// missing attribute fails at open.
LabError write_attribute(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure(errno, "open", path);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return system_failure(EINVAL, "write", path);
    }
    const ssize_t wrote = write(fd, text.data(), text.size());
    // Saved before close, which may change errno.
    const int error = errno;
    close(fd);
    if (wrote < 0) return system_failure(error, "write", path);
    if (size_t(wrote) != text.size()) return system_failure(EIO, "write", path);
    return {};
}

LabError read_attribute(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure(errno, "open", path);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return system_failure(EINVAL, "read", path);
    }
    char buffer[ATTRIBUTE_MAX];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    const int error = errno;
    close(fd);
    if (got < 0) return system_failure(error, "read", path);
    // Read as "1\n", the text becomes "1"; an empty attribute gives an empty text and no failure.
    text->assign(buffer, size_t(got));
    const size_t end = text->find('\n');
    if (end != std::string::npos) text->resize(end);
    return {};
}

// A directory that cannot be opened gives the same empty list as one with nothing in it, so
// callers can walk paths that may not exist. With a type given, entries whose type the filesystem
// reports as unknown are left out.
std::vector<std::string> names_in(const std::string& path, int type) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (type >= 0 && e->d_type != type) continue;
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

LabError make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) return system_failure(errno, "make", path);
    return {};
}

LabError remove_directory(const std::string& path) {
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) return system_failure(errno, "remove", path);
    return {};
}

namespace {

std::string uio_name(unsigned hba, const std::string& name) {
    // For HBA 3 and a unit X this gives tcm-user/3/X/qusk/X. The tail "qusk/X" is the dev_config
    // text make_backstore writes, and the kernel builds the device's name from it, so the two must
    // change together or map_uio finds no match.
    return lab_format("tcm-user/%u/%s/%s/%s", hba, name.c_str(), DEV_CONFIG_SUBTYPE, name.c_str());
}

} // namespace

LabError serve_target_ready() {
    if (geteuid() != 0)
        return lab_failure(EPERM, "qusklab: serve needs root: it sets up the kernel's SCSI "
                                  "target in /sys/kernel/config");
    struct statfs fs;
    // statfs also succeeds on the bare mount point, so the filesystem's type is what tells whether
    // configfs is really there.
    if (statfs(CONFIGFS_MOUNT, &fs) != 0 || fs.f_type != CONFIGFS_MAGIC_NUMBER)
        return lab_failure(ENOENT, "qusklab: configfs is not mounted on /sys/kernel/config "
                                   "(mount -t configfs none /sys/kernel/config)");
    if (!exists(CONFIGFS_TARGET))
        return lab_failure(ENOENT, "qusklab: the kernel's SCSI target is not loaded: "
                                   "/sys/kernel/config/target is missing (modprobe "
                                   "target_core_mod)");
    return {};
}

// The lock belongs to the open descriptor: it lasts until `*fd` is closed or the process ends, and
// the file stays behind, so its presence alone does not mean a serve is running. On each failure
// `*fd` is -1.
LabError take_serve_lock(int* fd) {
    *fd = open(SERVE_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (*fd < 0) return system_failure(errno, "open", SERVE_LOCK);
    struct stat st;
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(*fd);
        *fd = -1;
        return system_failure(EINVAL, "lock", SERVE_LOCK);
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which gets its own message below,
    // instead of waiting for the other serve to end.
    if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(*fd);
        *fd = -1;
        if (error == EWOULDBLOCK)
            return lab_failure(EBUSY, lab_format("qusklab: another qusklab serve is running on "
                                                 "this machine (it holds %s)",
                                                 SERVE_LOCK));
        return system_failure(error, "lock", SERVE_LOCK);
    }
    return {};
}

LabError find_leftovers(Leftovers* found) {
    *found = Leftovers{};
    for (const std::string& hba : names_in(core(), DT_DIR)) {
        if (hba.compare(0, std::strlen(HBA_PREFIX), HBA_PREFIX) != 0) continue;
        // "user_3" gives 3, the index uio_name needs to rebuild the device's name.
        const unsigned index =
            unsigned(std::strtoul(hba.c_str() + std::strlen(HBA_PREFIX), nullptr, 10));
        for (const std::string& name : names_in(core() + "/" + hba, DT_DIR)) {
            Backstore b;
            // The name decides what counts as a leftover: other programs' user backstores do not
            // parse as a served unit and stay out of the list, even within the same HBA.
            if (!parse_served_unit_name(name, &b.address)) continue;
            b.hba = core() + "/" + hba;
            b.path = b.hba + "/" + name;
            b.uio = uio_name(index, name);
            // Who made the HBA is no longer known, so each leftover is marked as its maker;
            // remove_backstore still keeps the HBA until it is empty.
            b.made_hba = true;
            found->backstores.push_back(b);
        }
    }
    found->loop_target = exists(loopback() + "/" + SERVE_LOOP_WWN);
    found->iscsi_target = exists(std::string(CONFIGFS_TARGET) + "/iscsi/" + SERVE_ISCSI_IQN);
    return {};
}

LabError make_backstore(const ServedUnit& unit, unsigned* hba, Backstore* made) {
    *made = Backstore{};
    made->address = unit.address;
    // The HBA: the first index whose directory this serve makes or made before.
    for (;; ++*hba) {
        // `*hba` stays at the index used, so a caller passing it on starts the next unit there.
        // From 0, with user_0 holding only foreign backstores, the first unit makes user_1; the
        // second finds user_1 existing, sees the first unit's name in it and shares it, with
        // made_hba false.
        made->hba = lab_format("%s/%s%u", core().c_str(), HBA_PREFIX, *hba);
        if (mkdir(made->hba.c_str(), 0755) == 0) {
            made->made_hba = true;
            break;
        }
        if (errno != EEXIST) {
            if (errno == EINVAL || errno == ENOENT || errno == ENODEV)
                return lab_failure(errno, "qusklab: the kernel's target has no user "
                                          "backstores: target_core_user is not loaded and "
                                          "could not be loaded (modprobe target_core_user)");
            return system_failure(errno, "make", made->hba);
        }
        // An HBA of our own already holds a backstore of this serve: it is used again.
        bool ours = false;
        for (const std::string& name : names_in(made->hba, DT_DIR)) {
            DeviceAddress a;
            ours = ours || parse_served_unit_name(name, &a);
        }
        if (ours) break;
    }
    made->uio = uio_name(*hba, unit.name);
    if (LabError failure = make_directory(made->hba + "/" + unit.name)) return failure;
    // Set only once the directory exists, so after a failure an empty path means no backstore
    // directory was made. Later failures leave the directory in place with its path set; nothing
    // is undone here.
    made->path = made->hba + "/" + unit.name;
    const std::string config =
        lab_format("dev_config=%s/%s", DEV_CONFIG_SUBTYPE, unit.name.c_str());
    if (LabError failure = write_attribute(made->path + "/control", config)) return failure;
    // (A tape has no size: nothing of the kernel's reads it, every command being the lab's.)
    const std::string size =
        lab_format("dev_size=%llu", static_cast<unsigned long long>(unit.bytes));
    if (!unit.tape)
        if (LabError failure = write_attribute(made->path + "/control", size)) return failure;
    // Enabling comes last because the kernel then sets the device up from the values written above
    // and registers the UIO device that map_uio looks for.
    if (LabError failure = write_attribute(made->path + "/enable", "1")) return failure;
    return {};
}

LabError remove_backstore(const Backstore& backstore) {
    if (LabError failure = remove_directory(backstore.path)) return failure;
    // In a shared HBA only the unit that created it carries made_hba, so the HBA goes away here
    // only if that unit is removed last, as when units are removed in the reverse order of their
    // making.
    if (backstore.made_hba && names_in(backstore.hba, DT_DIR).empty())
        return remove_directory(backstore.hba);
    return {};
}

LabError map_uio(const std::string& name, UioMap* map) {
    *map = UioMap{};
    for (const std::string& uio : names_in(UIO_CLASS)) {
        const std::string dir = std::string(UIO_CLASS) + "/" + uio;
        std::string text;
        // A device whose name cannot be read, for instance one that vanished since the listing, is
        // passed over like one with another name.
        if (read_attribute(dir + "/name", &text) || text != name) continue;
        if (LabError failure = read_attribute(dir + "/maps/map0/size", &text)) return failure;
        char* end = nullptr;
        // Base 0 accepts the hexadecimal form with its prefix: "0x1000" gives 4096. Text without
        // digits leaves `end` at the start and is refused below, as is a size of 0.
        const unsigned long long size = std::strtoull(text.c_str(), &end, 0);
        if (end == text.c_str() || size == 0)
            return lab_failure(EINVAL, lab_format("qusklab: %s/maps/map0/size does not give a "
                                                  "size: '%s'",
                                                  dir.c_str(), text.c_str()));
        const std::string device = "/dev/" + uio;
        map->fd = open(device.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (map->fd < 0) return system_failure(errno, "open", device);
        struct stat st;
        if (fstat(map->fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            unmap_uio(*map);
            return system_failure(EINVAL, "map", device);
        }
        // For a UIO device the offset selects the map, so 0 is map0, the one whose size was just
        // read.
        void* base = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, map->fd, 0);
        if (base == MAP_FAILED) {
            const int error = errno;
            unmap_uio(*map);
            return system_failure(error, "map", device);
        }
        map->base = base;
        map->size = size_t(size);
        return {};
    }
    return lab_failure(
        ENOENT, lab_format("qusklab: no UIO device is named %s in %s", name.c_str(), UIO_CLASS));
}

// Copes with a half-made map, such as one with an open descriptor and no mapping, and resets it so
// that a second call does nothing.
void unmap_uio(UioMap& map) {
    if (map.base != nullptr) munmap(map.base, map.size);
    if (map.fd >= 0) close(map.fd);
    map = UioMap{};
}

// Stops at the first failure and leaves the LUNs made so far, which unlink_luns can remove.
LabError link_luns(const std::string& tpg, const std::vector<Backstore>& backstores) {
    for (size_t n = 0; n < backstores.size(); ++n) {
        const std::string lun = lab_format("%s/lun/lun_%zu", tpg.c_str(), n);
        if (LabError failure = make_directory(lun)) return failure;
        // The link takes the last part of the path: ".../user_0/X" is linked as "X".
        const std::string name = backstores[n].path.substr(backstores[n].path.rfind('/') + 1);
        const std::string link = lun + "/" + name;
        if (symlink(backstores[n].path.c_str(), link.c_str()) != 0)
            return system_failure(errno, "link", link);
    }
    return {};
}

LabError unlink_luns(const std::string& tpg) {
    for (const std::string& lun : names_in(tpg + "/lun", DT_DIR)) {
        if (lun.compare(0, 4, "lun_") != 0) continue;
        const std::string lun_dir = tpg + "/lun/" + lun;
        // The links must go first, since a LUN's directory cannot be removed while it holds one.
        // The kernel's own entries in it are not links and disappear with the directory.
        for (const std::string& link : names_in(lun_dir, DT_LNK))
            if (unlink((lun_dir + "/" + link).c_str()) != 0)
                return system_failure(errno, "remove", lun_dir + "/" + link);
        if (LabError failure = remove_directory(lun_dir)) return failure;
    }
    return {};
}

LabError make_loop_target(const std::vector<Backstore>& backstores) {
    // Making this directory is what prompts the kernel to load the fabric's module. EEXIST is
    // accepted in case the directory appeared after the check.
    if (!exists(loopback()) && mkdir(loopback().c_str(), 0755) != 0 && errno != EEXIST)
        return lab_failure(errno, "qusklab: the kernel's target has no loopback fabric: tcm_loop "
                                  "is not loaded and could not be loaded (modprobe tcm_loop)");
    if (LabError failure = make_directory(loopback() + "/" + SERVE_LOOP_WWN)) return failure;
    if (LabError failure = make_directory(loop_tpg())) return failure;
    // The nexus must be in place before the LUNs are linked: linking starts the kernel's scan, and
    // its commands travel through the nexus.
    if (LabError failure = write_attribute(loop_tpg() + "/nexus", SERVE_NEXUS_WWN)) return failure;
    return link_luns(loop_tpg(), backstores);
}

// Undoes make_loop_target from the inside out: LUNs, nexus, TPG, then the target. It goes by what
// is in configfs, not by remembered state, so it also clears a half-made target or an earlier
// serve's.
LabError remove_loop_target() {
    const std::string target = loopback() + "/" + SERVE_LOOP_WWN;
    if (!exists(target)) return {};
    for (const std::string& tpg : names_in(target, DT_DIR)) {
        if (tpg.compare(0, 5, "tpgt_") != 0) continue; // the WWN's own groups stay with it
        const std::string tpg_dir = target + "/" + tpg;
        if (LabError failure = unlink_luns(tpg_dir)) return failure;
        std::string nexus;
        // A nexus that cannot be read or is empty is taken as not set; otherwise writing "NULL"
        // makes tcm_loop drop it before its TPG is removed.
        if (!read_attribute(tpg_dir + "/nexus", &nexus) && !nexus.empty())
            if (LabError failure = write_attribute(tpg_dir + "/nexus", "NULL")) return failure;
        if (LabError failure = remove_directory(tpg_dir)) return failure;
    }
    return remove_directory(target);
}
