#!/usr/bin/env python3
"""A stripped DLL or EXE and its symbols file belong together: the file has
no debug information and a .gnu_debuglink naming the symbols file with the
CRC-32 of its bytes (what a debugger checks before it uses it), and the
symbols file holds the debug information.

    check_debuglink.py FILE SYMBOLS_FILE OBJDUMP     exit 0 when both hold
"""
import os
import subprocess
import sys
import zlib


def sections(objdump, path):
    out = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    return {line.split()[1] for line in out.splitlines() if line.strip()[:1].isdigit()}


def section_bytes(objdump, path, section):
    """The section's contents from objdump -s (objcopy -O binary leaves a
    section that is not loaded empty on PE)."""
    out = subprocess.run([objdump, "-s", "-j", section, path], check=True, capture_output=True, text=True).stdout
    data = bytearray()
    started = False
    for line in out.splitlines():
        if line.startswith("Contents of section"):
            started = True
            continue
        if started and line.startswith(" "):
            hex_part = line[1:].split("  ")[0].split()[1:]
            for group in hex_part:
                data += bytes.fromhex(group)
    return bytes(data)


def main():
    path, symbols, objdump = sys.argv[1:4]
    name = os.path.basename(path)
    problems = []
    stripped = sections(objdump, path)
    if any(s.startswith(".debug_") for s in stripped):
        problems.append(name + " still holds debug information")
    if ".gnu_debuglink" not in stripped:
        problems.append(name + " has no debug link")
    else:
        data = section_bytes(objdump, path, ".gnu_debuglink")
        linked = data.split(b"\0", 1)[0].decode()
        crc = int.from_bytes(data[-4:], "little")
        if linked != os.path.basename(symbols):
            problems.append("%s links %s, not %s" % (name, linked, os.path.basename(symbols)))
        actual = zlib.crc32(open(symbols, "rb").read()) & 0xFFFFFFFF
        if crc != actual:
            problems.append("%s: the debug link's CRC %08x is not that of %s (%08x)" % (name, crc, symbols, actual))
    if ".debug_info" not in sections(objdump, symbols):
        problems.append(os.path.basename(symbols) + " holds no debug information")
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
