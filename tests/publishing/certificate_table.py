#!/usr/bin/env python3
"""Damages a signed executable's certificate table the ways a test needs:
    certificate_table.py second-entry IN OUT     a second WIN_CERTIFICATE entry after the first
    certificate_table.py inside-entry IN OUT     16 bytes after the PKCS#7 DER inside the entry
    certificate_table.py flip-signature IN OUT   one bit of the signer's signature value
    certificate_table.py flip-nested IN OUT      one bit of the first nested signer's signature value
    certificate_table.py nest IN OUT DEPTH       DEPTH signatures nested each inside the signer of
                                                 the one before (the nested-signature attribute),
                                                 every one a copy of the file's own
Each keeps the headers' table size and the entry's length consistent with what was added. The
nesting is written in one pass, so a deep file costs no more than its size."""
import re
import struct
import subprocess
import sys

NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
NESTED_SIGNATURE_DER = bytes.fromhex("060a2b060104018237020401")


def der_element(data, at):
    """(tag, content start, end) of the DER element at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def der_children(data, start, end):
    """(tag, start, content start, end) of each element from `start` to `end`."""
    out = []
    while start < end:
        tag, content, after = der_element(data, start)
        out.append((tag, start, content, after))
        start = after
    return out


def der_header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    size = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size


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


def frames(der):
    """The elements from the ContentInfo down to the signer's unsigned attributes and a nested
    signature attribute in them, as (tag, the content before the next element): each one ends
    where the signature ends, so a nested signature goes at the very end of all of them."""
    tag, content, end = der_element(der, 0)
    assert tag == 0x30 and end == len(der), "not one DER element"
    content_type, explicit = der_children(der, content, end)
    signed_data = der_children(der, explicit[2], explicit[3])
    assert len(signed_data) == 1 and signed_data[0][0] == 0x30, "not PKCS#7 signed data"
    fields = der_children(der, signed_data[0][2], signed_data[0][3])
    signer_infos = fields[-1]
    assert signer_infos[0] == 0x31, "no signer infos"
    signers = der_children(der, signer_infos[2], signer_infos[3])
    assert len(signers) == 1, "not one signer"
    signer = signers[0]
    signer_fields = der_children(der, signer[2], signer[3])
    out = [(0x30, der[content:content_type[3]]), (0xA0, b""), (0x30, der[signed_data[0][2]:signer_infos[1]]),
           (0x31, b"")]
    if signer_fields[-1][0] == 0xA1:  # unsigned attributes, kept before the new one
        unsigned = signer_fields[-1]
        out += [(0x30, der[signer[2]:unsigned[1]]), (0xA1, der[unsigned[2]:unsigned[3]])]
    else:
        out += [(0x30, der[signer[2]:signer[3]]), (0xA1, b"")]
    return out + [(0x30, NESTED_SIGNATURE_DER), (0x31, b"")]


def nest(data, entry, table, depth, target):
    der = data[table + 8:der_element(data, table + 8)[2]]
    chain = frames(der) * depth
    # Lengths from the innermost signature outwards, then the headers from the outside in.
    below = len(der)
    lengths = []
    for tag, before in reversed(chain):
        content = len(before) + below
        lengths.append(content)
        below = len(der_header(tag, content)) + content
    lengths.reverse()
    padding = -(8 + below) % 8
    with open(target, "wb") as out:
        head = bytearray(data[:table])
        struct.pack_into("<I", head, entry + 4, 8 + below + padding)
        out.write(head)
        out.write(struct.pack("<IHH", 8 + below + padding, 0x0200, 0x0002))
        for (tag, before), length in zip(chain, lengths):
            out.write(der_header(tag, length))
            out.write(before)
        out.write(der)
        out.write(bytes(padding))


def main():
    mode, source, target = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    entry, table = table_entry(data)
    length = struct.unpack_from("<I", data, table)[0]
    if mode == "nest":
        assert table + struct.unpack_from("<I", data, entry + 4)[0] == len(data), "the table does not end the file"
        nest(bytes(data), entry, table, int(sys.argv[4]), target)
        return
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
