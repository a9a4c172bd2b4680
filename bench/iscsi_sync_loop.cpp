// The baseline of the iSCSI benchmark: the least a program can do to send N commands over
// libiscsi one at a time, synchronously, on one session: TEST UNIT READY, or READ(10) of 8
// blocks with the LBA stepping by 8. Prints nothing; the caller times it.
// Usage: iscsi_sync_loop URL tur|read N     (URL: iscsi://host:port/iqn.../LUN)
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "tur") != 0 && std::strcmp(argv[2], "read") != 0)) {
        std::fprintf(stderr, "usage: iscsi_sync_loop URL tur|read N\n");
        return 2;
    }
    const bool read = std::strcmp(argv[2], "read") == 0;
    const long n = std::strtol(argv[3], nullptr, 10);
    iscsi_context* iscsi = iscsi_create_context("iqn.2026-12.org.qusk-kit:bench");
    if (iscsi == nullptr) return 1;
    iscsi_url* url = iscsi_parse_full_url(iscsi, argv[1]);
    if (url == nullptr) {
        std::fprintf(stderr, "iscsi_sync_loop: %s\n", iscsi_get_error(iscsi));
        return 1;
    }
    iscsi_set_session_type(iscsi, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(iscsi, ISCSI_HEADER_DIGEST_NONE);
    if (iscsi_full_connect_sync(iscsi, url->portal, url->lun) != 0) {
        std::fprintf(stderr, "iscsi_sync_loop: %s\n", iscsi_get_error(iscsi));
        return 1;
    }
    constexpr uint32_t BLOCKS = 8, BLOCK_SIZE = 512;
    for (long i = 0; i < n; ++i) {
        scsi_task* task = read ? iscsi_read10_sync(iscsi, url->lun, uint32_t(i) * BLOCKS,
                                                   BLOCKS * BLOCK_SIZE, BLOCK_SIZE, 0, 0, 0, 0, 0)
                               : iscsi_testunitready_sync(iscsi, url->lun);
        if (task == nullptr || task->status != SCSI_STATUS_GOOD) {
            std::fprintf(stderr, "iscsi_sync_loop: command %ld failed: %s\n", i,
                         iscsi_get_error(iscsi));
            return 1;
        }
        scsi_free_scsi_task(task);
    }
    iscsi_logout_sync(iscsi);
    iscsi_destroy_url(url);
    iscsi_destroy_context(iscsi);
    return 0;
}
