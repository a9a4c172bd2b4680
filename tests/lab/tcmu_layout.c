/* The offsets of the kernel's TCMU mailbox and command entry, from its own header (a C
   header: its inline functions do not compile as C++), for tcmu_ring_test to compare with
   the ring code's. */
#include <linux/target_core_user.h>
#include <stddef.h>

const size_t tcmu_layout[] = {
    offsetof(struct tcmu_mailbox, cmdr_off),
    offsetof(struct tcmu_mailbox, cmdr_size),
    offsetof(struct tcmu_mailbox, cmd_head),
    offsetof(struct tcmu_mailbox, cmd_tail),
    offsetof(struct tcmu_cmd_entry, hdr.cmd_id),
    offsetof(struct tcmu_cmd_entry, hdr.uflags),
    offsetof(struct tcmu_cmd_entry, req.iov_cnt),
    offsetof(struct tcmu_cmd_entry, req.iov_bidi_cnt),
    offsetof(struct tcmu_cmd_entry, req.cdb_off),
    offsetof(struct tcmu_cmd_entry, req.iov),
    offsetof(struct tcmu_cmd_entry, rsp.scsi_status),
    offsetof(struct tcmu_cmd_entry, rsp.read_len),
    offsetof(struct tcmu_cmd_entry, rsp.sense_buffer),
    sizeof(struct tcmu_cmd_entry),
    sizeof(struct iovec),
    TCMU_OP_MASK,
    TCMU_OP_CMD,
    TCMU_OP_PAD,
    TCMU_UFLAG_UNKNOWN_OP,
    TCMU_UFLAG_READ_LEN,
    TCMU_MAILBOX_FLAG_CAP_READ_LEN,
};
