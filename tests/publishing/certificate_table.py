#!/usr/bin/env python3
"""Damages a signed executable's certificate table the ways a test needs:
    certificate_table.py second-entry IN OUT     a second WIN_CERTIFICATE entry after the first
    certificate_table.py inside-entry IN OUT     16 bytes after the PKCS#7 DER inside the entry
    certificate_table.py flip-signature IN OUT   one bit of the signer's signature value
    certificate_table.py flip-nested IN OUT      one bit of the first nested signer's signature value
Each keeps the headers' table size and the entry's length consistent with what was added."""
import re
import struct
import subprocess
import sys

NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"


def table_entry(data):
    """The offset of the certificate directory entry and of the table."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    entry = directories + 4 * 8
    return entry, struct.unpack_from("<I", data, entry)[0]


def signature_values(der):
    """(offset, length) in `der` of each signer's signature value: the OCTET STRINGs that follow
    a signer's digest encryption algorithm, in order, with whether they lie in a nested signature."""
    listing = subprocess.run(["openssl", "asn1parse", "-inform", "DER"], input=der, capture_output=True,
                             check=True).stdout.decode()
    found, nested, after_algorithm = [], False, False
    for line in listing.splitlines():
        match = re.match(r"\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(\w+):\s*(.*)", line)
        if not match:
            continue
        offset, _, header, length, _, rest = match.groups()
        if NESTED_SIGNATURE in rest:
            nested = True
        if "rsaEncryption" in rest:
            after_algorithm = True
            continue
        if after_algorithm and rest.startswith("OCTET STRING") and int(length) >= 256:
            found.append((int(offset) + int(header), int(length), nested))
        if not rest.startswith("NULL"):
            after_algorithm = False
    return found


def main():
    mode, source, target = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    entry, table = table_entry(data)
    length = struct.unpack_from("<I", data, table)[0]
    if mode == "second-entry":
        extra = struct.pack("<IHH", 16, 0x0200, 0x0002) + b"hidden!!"
        data += b"\0" * (-len(data) % 8) + extra
        struct.pack_into("<I", data, entry + 4, len(data) - table)
    elif mode == "inside-entry":
        data += b"hidden bytes!!!!"
        struct.pack_into("<I", data, table, length + 16)
        struct.pack_into("<I", data, entry + 4, len(data) - table)
    elif mode in ("flip-signature", "flip-nested"):
        der = bytes(data[table + 8:table + length])
        # Without the padding after it, which asn1parse would take for more elements.
        count = der[1] & 0x7F if der[1] & 0x80 else 0
        der = der[:2 + count + (int.from_bytes(der[2:2 + count], "big") if count else der[1])]
        values = [v for v in signature_values(der) if v[2] == (mode == "flip-nested")]
        offset = values[0][0]
        data[table + 8 + offset + 10] ^= 0x01
    else:
        sys.exit("unknown mode " + mode)
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
