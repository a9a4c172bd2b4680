#!/usr/bin/env python3
"""A small iSCSI target that misbehaves on purpose, for qusk's iSCSI backend tests.

Usage: hostile_target.py MODE LOG

Listens on 127.0.0.1 at a free port and prints "port N" on standard output once it listens
(the test's handshake), then serves one connection after another until it is killed. LUN 0
is a disk of 512-byte blocks held in memory for the target's life. LOG gets one line per
event: "login", "command OPCODE", "abort", "logout", "closed".

MODE says what goes wrong:
  normal         nothing
  abort          a WRITE is never answered; ABORT TASK gets Function Complete and, as
                 RFC 7143 says, the aborted task gets no response
  late-good      a WRITE is answered (GOOD, data written) only when it is aborted, just
                 before the answer to ABORT TASK
  late-silent    as late-good, and ABORT TASK then gets no answer
  abort-refused  a WRITE is never answered; ABORT TASK gets "Task management function not
                 supported" (5)
  flood          TEST UNIT READY gets 15,000 Data-In PDUs of 64 KiB before its GOOD
  underflow      the connection's first READ is answered in full; every later READ moves
                 no data and reports an underflow of all of it
  overlong       a READ gets 4096 bytes more data than it asked for
  garbage-login  the login is answered with bytes that are no iSCSI PDU
"""
import socket
import struct
import sys

BLOCK = 512
BLOCKS = 2048
FLOOD_PDUS = 15000
FLOOD_SIZE = 65536
OVERLONG_EXTRA = 4096
MAX_SEGMENT = 262144

# Opcodes, initiator to target and back.
NOP_OUT, SCSI_COMMAND, TASK_MGMT, LOGIN, TEXT, DATA_OUT, LOGOUT = 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06
NOP_IN, SCSI_RESPONSE, TASK_MGMT_RESPONSE, LOGIN_RESPONSE = 0x20, 0x21, 0x22, 0x23
DATA_IN, LOGOUT_RESPONSE, REJECT = 0x25, 0x26, 0x3F

GOOD, CHECK_CONDITION = 0x00, 0x02
ABORT_TASK, FUNCTION_COMPLETE, NOT_SUPPORTED = 0x01, 0x00, 0x05


class Closed(Exception):
    pass


def recv_exact(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return bytes(data)


def read_pdu(conn):
    header = recv_exact(conn, 48)
    ahs = header[4] * 4
    length = int.from_bytes(header[5:8], "big")
    if ahs:
        recv_exact(conn, ahs)
    data = recv_exact(conn, (length + 3) & ~3)[:length] if length else b""
    return header, data


def pdu(opcode, flags, data=b"", itt=0xFFFFFFFF, fields=None):
    """A PDU: opcode, flags byte, the data segment, ITT, and {offset: bytes} for the rest."""
    header = bytearray(48)
    header[0] = opcode
    header[1] = flags
    header[5:8] = len(data).to_bytes(3, "big")
    header[16:20] = itt.to_bytes(4, "big")
    for offset, value in (fields or {}).items():
        header[offset:offset + len(value)] = value
    return bytes(header) + data + b"\0" * (-len(data) % 4)


def u32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


class Session:
    def __init__(self, conn, mode, disk, log):
        self.conn, self.mode, self.disk, self.log = conn, mode, disk, log
        self.stat_sn = 1
        self.exp_cmd_sn = 0
        self.reads = 0
        self.stalled = {}  # ITT -> (cdb, data) of a task left unanswered

    def numbers(self, status=True):
        """StatSN, ExpCmdSN and MaxCmdSN fields (StatSN advances for a status)."""
        stat = self.stat_sn
        if status:
            self.stat_sn += 1
        return {24: u32(stat), 28: u32(self.exp_cmd_sn), 32: u32(self.exp_cmd_sn + 64)}

    def send(self, data):
        self.conn.sendall(data)

    def note_cmd_sn(self, header):
        cmd_sn = int.from_bytes(header[24:28], "big")
        if not header[0] & 0x40:  # not immediate
            self.exp_cmd_sn = max(self.exp_cmd_sn, cmd_sn + 1)
        elif self.exp_cmd_sn == 0:
            self.exp_cmd_sn = cmd_sn

    # ---- login ---------------------------------------------------------------------------
    def login(self, header, data):
        self.log("login")
        if self.mode == "garbage-login":
            self.send(b"\xff" * 8 + b"not an iSCSI answer" + b"\xee" * 21)
            return
        keys = [k.split("=", 1)[0] for k in data.decode("ascii", "replace").split("\0") if k]
        answers = {
            "HeaderDigest": "None", "DataDigest": "None", "InitialR2T": "No",
            "ImmediateData": "Yes", "MaxBurstLength": str(MAX_SEGMENT),
            "FirstBurstLength": str(MAX_SEGMENT), "MaxConnections": "1",
            "DataPDUInOrder": "Yes", "DataSequenceInOrder": "Yes", "DefaultTime2Wait": "0",
            "DefaultTime2Retain": "0", "MaxOutstandingR2T": "1", "ErrorRecoveryLevel": "0",
            "AuthMethod": "None",
        }
        reply = [f"{k}={answers[k]}" for k in keys if k in answers]
        reply += ["TargetPortalGroupTag=1", f"MaxRecvDataSegmentLength={MAX_SEGMENT}"]
        text = "".join(r + "\0" for r in reply).encode("ascii")
        self.exp_cmd_sn = int.from_bytes(header[24:28], "big")
        flags = header[1]
        final = flags & 0x80 and (flags & 0x03) == 0x03
        fields = {2: b"\0\0", 8: header[8:14], 14: b"\0\1" if final else b"\0\0"}
        fields.update(self.numbers())
        self.send(pdu(LOGIN_RESPONSE, flags & 0x8F, text, int.from_bytes(header[16:20], "big"), fields))

    # ---- SCSI ----------------------------------------------------------------------------
    def respond(self, itt, status, sense=b"", residual=None):
        flags = 0x80
        fields = self.numbers()
        if residual:
            flags |= residual[0]
            fields[44] = u32(residual[1])
        fields[3] = bytes([status])
        segment = struct.pack(">H", len(sense)) + sense if sense else b""
        self.send(pdu(SCSI_RESPONSE, flags, segment, itt, fields))

    def data_in(self, itt, lun, data, offset, final_status=None):
        flags = 0x80 if final_status is not None else 0x00
        fields = {8: lun, 20: u32(0xFFFFFFFF), 40: u32(offset)}
        if final_status is not None:
            flags |= 0x01
            fields[3] = bytes([final_status])
            fields.update(self.numbers())
        else:
            fields.update(self.numbers(status=False))
            fields[24] = u32(0)
        self.send(pdu(DATA_IN, flags, data, itt, fields))

    def check(self, itt, asc):
        sense = bytearray(18)
        sense[0], sense[2], sense[7], sense[12] = 0x70, 0x05, 10, asc
        self.respond(itt, CHECK_CONDITION, bytes(sense))

    def lba_count(self, cdb):
        op = cdb[0]
        if op in (0x08, 0x0A):
            return int.from_bytes(cdb[1:4], "big") & 0x1FFFFF, cdb[4] or 256
        if op in (0x28, 0x2A):
            return int.from_bytes(cdb[2:6], "big"), int.from_bytes(cdb[7:9], "big")
        return int.from_bytes(cdb[2:10], "big"), int.from_bytes(cdb[10:14], "big")

    def command(self, header, data):
        itt = int.from_bytes(header[16:20], "big")
        lun = header[8:16]
        expected = int.from_bytes(header[20:24], "big")
        cdb = header[32:48]
        op = cdb[0]
        self.log(f"command {op:02X}")
        if header[1] & 0x20 and len(data) < expected:  # a write: the rest as Data-Out
            while len(data) < expected:
                h, d = read_pdu(self.conn)
                if h[0] & 0x3F != DATA_OUT:
                    return self.dispatch(h, d)
                data += d
        if op == 0x00:  # TEST UNIT READY
            if self.mode == "flood":
                chunk = b"\0" * FLOOD_SIZE
                for i in range(FLOOD_PDUS):
                    self.data_in(itt, lun, chunk, i * FLOOD_SIZE)
            return self.respond(itt, GOOD)
        if op == 0x12:  # INQUIRY
            if cdb[1] & 1:
                return self.check(itt, 0x24)
            inquiry = bytearray(96)
            inquiry[2], inquiry[3], inquiry[4], inquiry[7] = 0x05, 0x02, 91, 0x02
            inquiry[8:36] = b"HOSTILE Target          0001"
            return self.data_in(itt, lun, bytes(inquiry[:expected]), 0, GOOD)
        if op == 0xA0:  # REPORT LUNS: LUN 0
            answer = u32(8) + b"\0" * 12
            return self.data_in(itt, lun, answer[:expected], 0, GOOD)
        if op == 0x25:  # READ CAPACITY (10)
            return self.data_in(itt, lun, u32(BLOCKS - 1) + u32(BLOCK), 0, GOOD)
        if op in (0x08, 0x28, 0x88):
            return self.read(itt, lun, cdb, expected)
        if op in (0x0A, 0x2A, 0x8A):
            if self.mode in ("abort", "late-good", "late-silent", "abort-refused"):
                self.stalled[itt] = (cdb, data)
                return None
            return self.write(itt, cdb, data)
        return self.check(itt, 0x20)

    def read(self, itt, lun, cdb, expected):
        lba, count = self.lba_count(cdb)
        if lba + count > BLOCKS:
            return self.check(itt, 0x21)
        self.reads += 1
        if self.mode == "underflow" and self.reads > 1:
            return self.respond(itt, GOOD, residual=(0x02, expected))
        data = bytes(self.disk[lba * BLOCK:(lba + count) * BLOCK])
        if self.mode == "overlong":
            data += b"\xa5" * OVERLONG_EXTRA
        return self.data_in(itt, lun, data, 0, GOOD)

    def write(self, itt, cdb, data):
        lba, count = self.lba_count(cdb)
        if lba + count > BLOCKS:
            return self.check(itt, 0x21)
        self.disk[lba * BLOCK:lba * BLOCK + len(data)] = data
        return self.respond(itt, GOOD)

    def task_management(self, header):
        itt = int.from_bytes(header[16:20], "big")
        function = header[1] & 0x7F
        referenced = int.from_bytes(header[20:24], "big")
        self.log("abort" if function == ABORT_TASK else f"task management {function}")
        stalled = self.stalled.pop(referenced, None)
        if stalled is not None and self.mode in ("late-good", "late-silent"):
            self.write(referenced, *stalled)
        if self.mode == "late-silent":
            return
        response = NOT_SUPPORTED if self.mode == "abort-refused" else FUNCTION_COMPLETE
        fields = {2: bytes([response])}
        fields.update(self.numbers())
        self.send(pdu(TASK_MGMT_RESPONSE, 0x80, b"", itt, fields))

    def dispatch(self, header, data):
        op = header[0] & 0x3F
        if op != LOGIN:
            self.note_cmd_sn(header)
        if op == LOGIN:
            return self.login(header, data)
        if op == SCSI_COMMAND:
            return self.command(header, data)
        if op == TASK_MGMT:
            return self.task_management(header)
        if op == NOP_OUT:
            itt = int.from_bytes(header[16:20], "big")
            if itt != 0xFFFFFFFF:
                self.send(pdu(NOP_IN, 0x80, data, itt, {20: u32(0xFFFFFFFF), **self.numbers()}))
            return None
        if op == LOGOUT:
            self.log("logout")
            itt = int.from_bytes(header[16:20], "big")
            self.send(pdu(LOGOUT_RESPONSE, 0x80, b"", itt, self.numbers()))
            raise Closed()
        return None

    def serve(self):
        try:
            while True:
                self.dispatch(*read_pdu(self.conn))
        except (Closed, ConnectionError):
            pass
        self.log("closed")


def main():
    mode, log_path = sys.argv[1], sys.argv[2]
    disk = bytearray(BLOCK * BLOCKS)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(log_path, "a", buffering=1) as log_file:
        def log(line):
            log_file.write(line + "\n")
        print(f"port {listener.getsockname()[1]}", flush=True)
        while True:
            conn, _ = listener.accept()
            with conn:
                Session(conn, mode, disk, log).serve()


if __name__ == "__main__":
    main()
