#!/usr/bin/env python3
"""Turns the built stand-in installer into a release payload of an exact size.

The output is the bare program image, zero padding, the configuration as UTF-8 "key=value"
lines, and a 16-byte footer: b"ORVO-SI1", the image length and the configuration length (both
uint32 little-endian). The stand-in reads that tail of its own file when it starts.

An input that already carries a footer is reduced to its bare image first, so a payload can be
repacked with other settings.
"""

import argparse
import struct
import sys

MAGIC = b"ORVO-SI1"
FOOTER = struct.Struct("<8sII")
MAX_CONFIG = 65536
FILE_NAMES = ("Orvo Browser.exe", "Uninstall Orvo Browser.exe")


def bare_image(data: bytes) -> bytes:
    if len(data) >= FOOTER.size:
        magic, image_length, config_length = FOOTER.unpack(data[-FOOTER.size:])
        if magic == MAGIC and image_length + config_length + FOOTER.size <= len(data):
            return data[:image_length]
    return data


def single_line(name: str, value: str) -> str:
    if "\n" in value or "\r" in value or "\0" in value:
        raise ValueError(f"{name} must be one line without NUL characters")
    return value


def config_text(args) -> bytes:
    lines = [f"version={single_line('--version', args.version)}"]
    if args.exit_code:
        lines.append(f"exit-code={args.exit_code}")
    if args.delay_ms:
        lines.append(f"delay-ms={args.delay_ms}")
    if args.phase_delay_ms:
        lines.append(f"phase-delay-ms={args.phase_delay_ms}")
    for name in args.omit:
        lines.append(f"omit={name}")
    if args.require_terms_revision:
        lines.append(f"require-terms-revision={single_line('--require-terms-revision', args.require_terms_revision)}")
    if args.record_command_line:
        lines.append(f"record-command-line={single_line('--record-command-line', args.record_command_line)}")
    if args.record_runs:
        lines.append(f"record-runs={single_line('--record-runs', args.record_runs)}")
    if args.no_registry:
        lines.append("no-registry=1")
    if args.linger_ms:
        lines.append(f"linger-ms={args.linger_ms}")
    return ("\n".join(lines) + "\n").encode("utf-8")


def uint32(text: str) -> int:
    value = int(text, 10)
    if not 0 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"{text} is not an unsigned 32-bit number")
    return value


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", help="the built orvo-standin-installer.exe (or a packed payload)")
    parser.add_argument("output")
    parser.add_argument("--size", type=int, required=True, help="exact size of the output in bytes")
    parser.add_argument("--version", required=True, help="the version the stand-in registers")
    parser.add_argument("--exit-code", type=uint32, default=0, help="exit with this code instead of installing")
    parser.add_argument("--delay-ms", type=uint32, default=0, help="wait this long before exiting")
    parser.add_argument("--phase-delay-ms", type=uint32, default=0, help="wait this long between the two phases")
    parser.add_argument("--omit", action="append", default=[], choices=FILE_NAMES, help="a file not to create")
    parser.add_argument("--require-terms-revision", help="exit 51010 when /ORVO_TERMS_REVISION= differs")
    parser.add_argument("--record-command-line", help="Windows path to write the received command line to (UTF-8)")
    parser.add_argument("--record-runs", help="Windows path every copy appends \"start PID\" and \"end PID\" lines to")
    parser.add_argument("--no-registry", action="store_true", help="write no registry entries")
    parser.add_argument("--linger-ms", type=uint32, default=0,
                        help="a copy keeps the installer file open this long after the stand-in exits")
    args = parser.parse_args()

    try:
        config = config_text(args)
    except ValueError as error:
        parser.error(str(error))
    if len(config) > MAX_CONFIG:
        parser.error(f"the configuration exceeds {MAX_CONFIG} bytes")

    with open(args.input, "rb") as f:
        image = bare_image(f.read())
    fixed = len(image) + len(config) + FOOTER.size
    if args.size < fixed:
        parser.error(f"--size must be at least {fixed} bytes for this image and configuration")

    with open(args.output, "wb") as f:
        f.write(image)
        f.write(bytes(args.size - fixed))
        f.write(config)
        f.write(FOOTER.pack(MAGIC, len(image), len(config)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
