#!/usr/bin/env python3
"""Writes the smallest Windows executable the publisher tool reads: a PE32+ header and one
resource section that holds the build information block (RCDATA 1) for a role, a release origin
and a pinned key, and, when texts are given, a version resource whose string table holds them.
No code: it stands for orvo-setup.exe or orvo-updater.exe where only their build information,
their version texts and their digest matter, or for an executable a stranger crafted.

    make-test-executable.py OUT ROLE ORIGIN PINNED_KEY [NAME=VALUE...]

NAME and VALUE are taken as UTF-8 bytes, so a test can pass any byte it wants shown."""
import os
import struct
import sys

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x200
RT_RCDATA = 10
RT_VERSION = 16


def utf8(argument):
    # The bytes as given on the command line, whatever the locale made of them.
    return os.fsencode(argument).decode("utf-8", "surrogateescape")


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def version_node(key, value=b"", children=(), text=False):
    out = bytearray(6) + (key + "\0").encode("utf-16-le", "surrogatepass")
    out = bytearray(pad4(bytes(out))) + value
    for child in children:
        out = bytearray(pad4(bytes(out))) + child
    struct.pack_into("<HHH", out, 0, len(out), len(value) // 2 if text else len(value), 1 if text else 0)
    return bytes(out)


def version_resource(strings):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x000A0009, 0x00010000, 0x000A0009, 0x00010000,
                        0x3F, 0, 4, 1, 0, 0, 0)
    table = version_node("040904b0", children=[
        version_node(name, (value + "\0").encode("utf-16-le", "surrogatepass"), text=True)
        for name, value in strings])
    return version_node("VS_VERSION_INFO", fixed, [version_node("StringFileInfo", children=[table], text=True)])


def resource_section(resources):
    """resources: [(type, data)], each with ID 1 in language 0x409."""
    directory = lambda entries: struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)) + b"".join(
        struct.pack("<II", *entry) for entry in entries)
    count = len(resources)
    subdirectories = 16 + 8 * count  # per type, a name directory and a language directory
    data_entries = subdirectories + 48 * count
    blobs = data_entries + 16 * count
    out = directory([(kind, 0x80000000 | subdirectories + 48 * i) for i, (kind, _) in enumerate(resources)])
    data = b""
    for i in range(count):
        out += directory([(1, 0x80000000 | subdirectories + 48 * i + 24)])
        out += directory([(0x409, data_entries + 16 * i)])
    for _, blob in resources:
        out += struct.pack("<IIII", SECTION_RVA + blobs + len(data), len(blob), 0, 0)
        data += pad4(blob)
    return out + data


def executable(resources):
    section = pad4(resource_section(resources))
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<I", optional, 108, 16)
    struct.pack_into("<II", optional, 112 + 16, SECTION_RVA, len(section))
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x22)
    table = struct.pack("<8sIIIIIIHHI", b".rsrc", len(section), SECTION_RVA, len(section), SECTION_OFFSET, 0, 0, 0, 0,
                        0x40000040)
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + table
    return headers + b"\0" * (SECTION_OFFSET - len(headers)) + section


def main():
    out, role, origin, pinned = sys.argv[1:5]
    strings = [utf8(pair).split("=", 1) for pair in sys.argv[5:]]
    info = f"orvo-build-info-v1\nrole={role}\nreleaseOrigin={origin}\npinnedKey={pinned}\n".encode()
    resources = [(RT_RCDATA, info)] + ([(RT_VERSION, version_resource(strings))] if strings else [])
    with open(out, "wb") as f:
        f.write(executable(resources))


if __name__ == "__main__":
    main()
