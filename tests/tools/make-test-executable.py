#!/usr/bin/env python3
"""Writes the smallest Windows executable the publisher tool reads build information from: a
PE32+ header and one resource section that holds the build information block (RCDATA 1) for a
role, a release origin and a pinned key. No code: it stands for orvo-setup.exe or
orvo-updater.exe where only their build information and their digest matter.

    make-test-executable.py OUT ROLE ORIGIN PINNED_KEY
"""
import struct
import sys

out, role, origin, pinned = sys.argv[1:5]
block = f"orvo-build-info-v1\nrole={role}\nreleaseOrigin={origin}\npinnedKey={pinned}\n".encode()

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x200
RCDATA, BLOCK_ID, LANGUAGE = 10, 1, 0x409
SUBDIRECTORY = 0x80000000


def directory(entry_id, target):
    # A resource directory with one numbered entry.
    return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, target)


# Root (type) -> name -> language -> data entry -> the block, each right after the one before.
resources = (directory(RCDATA, SUBDIRECTORY | 0x18) + directory(BLOCK_ID, SUBDIRECTORY | 0x30) +
             directory(LANGUAGE, 0x48) + struct.pack("<IIII", SECTION_RVA + 0x58, len(block), 0, 0) + block)
raw_size = (len(resources) + 0x1FF) & ~0x1FF

dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
optional = bytearray(240)
struct.pack_into("<H", optional, 0, 0x20B)
struct.pack_into("<I", optional, 108, 16)  # data directories
struct.pack_into("<II", optional, 112 + 2 * 8, SECTION_RVA, len(resources))  # the resource table
section = b".rsrc\0\0\0" + struct.pack("<IIIIIIHHI", len(resources), SECTION_RVA, raw_size, SECTION_OFFSET,
                                       0, 0, 0, 0, 0x40000040)
headers = dos + coff + bytes(optional) + section
with open(out, "wb") as f:
    f.write(headers + bytes(SECTION_OFFSET - len(headers)) + resources + bytes(raw_size - len(resources)))
