#!/usr/bin/env python3
"""Counts the copies of a secret in a running process's memory, as a core dump would hold it.

Usage: memory_copies.py PID FILE

FILE's first line is the secret (so it is on no command line). Every readable mapping of
PID that a core dump would write (those without the kernel's "dd", do not dump, flag, which
the sanitizers set on their shadow memory) is read through /proc/PID/mem, and the copies
found are counted (a copy across two mappings' border counts too). Prints the count.
Needs the right to read PID's memory (root, or a debugger's right over a dumpable process).
"""
import re
import sys

CHUNK = 1 << 20


def mappings(pid):
    """(start, end) of each readable mapping that a core dump writes."""
    found, current = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S{4}) ", line)
            if head:
                current = (int(head[1], 16), int(head[2], 16), head[3][0] == "r")
            elif line.startswith("VmFlags:") and current and current[2]:
                if "dd" not in line.split()[1:]:
                    found.append(current[:2])
    return found


def main():
    pid = int(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        secret = f.readline().rstrip(b"\r\n")
    copies = 0
    tail = b""
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for start, end in mappings(pid):
            for at in range(start, end, CHUNK):
                try:
                    mem.seek(at)
                    data = mem.read(min(CHUNK, end - at))
                except OSError:
                    tail = b""
                    continue
                window = tail + data
                copies += window.count(secret)
                # A copy across the chunks' border: the last bytes go on, too few to hold
                # a whole copy (counted already).
                tail = window[len(window) - len(secret) + 1:] if len(secret) > 1 else b""
    print(copies)


if __name__ == "__main__":
    main()
