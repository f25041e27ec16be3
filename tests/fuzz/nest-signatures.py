#!/usr/bin/env python3
"""Writes a copy of a signed Windows executable (PE32+) whose signature nests DEPTH signatures,
each inside the signer of the one before it (the nested-signature unsigned attribute), every one
a copy of the file's own signature: the deep file a reader of nested signatures must refuse
without parsing all of it. The file is written in one pass, so a deep one costs no more than its
size.

    nest-signatures.py IN OUT DEPTH"""
import struct
import sys

NESTED_SIGNATURE_OID = bytes.fromhex("060a2b060104018237020401")  # 1.3.6.1.4.1.311.2.4.1


def element(data, at):
    """(tag, content start, end) of the DER element at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def children(data, start, end):
    out = []
    while start < end:
        tag, content, after = element(data, start)
        out.append((tag, start, content, after))
        start = after
    return out


def header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    size = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size


def frames(der):
    """The elements from the ContentInfo down to the signer's unsigned attributes and a nested
    signature attribute in them, as (tag, the content before the next element): each one ends
    where the signature ends, so a nested signature goes at the very end of all of them."""
    tag, content, end = element(der, 0)
    assert tag == 0x30 and end == len(der), "not one DER element"
    content_type, explicit = children(der, content, end)
    signed_data = children(der, explicit[2], explicit[3])
    assert len(signed_data) == 1 and signed_data[0][0] == 0x30, "not PKCS#7 signed data"
    fields = children(der, signed_data[0][2], signed_data[0][3])
    signer_infos = fields[-1]
    assert signer_infos[0] == 0x31, "no signer infos"
    signers = children(der, signer_infos[2], signer_infos[3])
    assert len(signers) == 1, "not one signer"
    signer = signers[0]
    signer_fields = children(der, signer[2], signer[3])
    out = [(0x30, der[content:content_type[3]]), (0xA0, b""), (0x30, der[signed_data[0][2]:signer_infos[1]]),
           (0x31, b"")]
    if signer_fields[-1][0] == 0xA1:  # unsigned attributes, kept before the new one
        unsigned = signer_fields[-1]
        out += [(0x30, der[signer[2]:unsigned[1]]), (0xA1, der[unsigned[2]:unsigned[3]])]
    else:
        out += [(0x30, der[signer[2]:signer[3]]), (0xA1, b"")]
    return out + [(0x30, NESTED_SIGNATURE_OID), (0x31, b"")]


def main():
    source, target, depth = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(source, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    directory = pe + 24 + 112 + 4 * 8
    offset, size = struct.unpack_from("<II", data, directory)
    assert size and offset + size == len(data), "no certificate table at the end of the file"
    der_end = element(data, offset + 8)[2]
    der = data[offset + 8:der_end]
    chain = frames(der) * depth
    # Lengths from the innermost signature outwards, then the headers from the outside in.
    below = len(der)
    lengths = []
    for tag, before in reversed(chain):
        content = len(before) + below
        lengths.append(content)
        below = len(header(tag, content)) + content
    lengths.reverse()
    padding = -(8 + below) % 8
    with open(target, "wb") as out:
        head = bytearray(data[:offset])
        struct.pack_into("<II", head, directory, offset, 8 + below + padding)
        out.write(head)
        out.write(struct.pack("<IHH", 8 + below + padding, 0x0200, 0x0002))
        for (tag, before), length in zip(chain, lengths):
            out.write(header(tag, length))
            out.write(before)
        out.write(der)
        out.write(bytes(padding))


if __name__ == "__main__":
    main()
