#!/usr/bin/python3
"""Builds the Python binding's wheels from CMake builds, without a package
index or a build backend: the pure wheel (the library brought by the user)
and one wheel per platform with the library inside the package.

    scripts/build-wheels.py OUT_DIR [--pure] [TAG=BUILD_DIR ...]

TAG is linux_x86_64, linux_aarch64, win_amd64 or win32; BUILD_DIR a CMake
build of the library for it (libDURIRera.so.3 or DURIRera.dll in its bin/).
The version is the builds' CMake project version (all must agree); a
library of another processor than its tag is refused. Prints each wheel's
path.
"""
from __future__ import annotations

import base64
import hashlib
import os
import re
import struct
import sys
import zipfile
from typing import Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, "bindings", "python", "durirera")
README = os.path.join(ROOT, "bindings", "python", "README.md")

# tag -> (library file in the package, file kind, ELF e_machine or PE Machine)
PLATFORMS: Dict[str, Tuple[str, str, int]] = {
    "linux_x86_64": ("libDURIRera.so.3", "elf", 62),
    "linux_aarch64": ("libDURIRera.so.3", "elf", 183),
    "win_amd64": ("DURIRera.dll", "pe", 0x8664),
    "win32": ("DURIRera.dll", "pe", 0x14C),
}
# A fixed time stamp: the same sources give the same wheel.
STAMP = (2020, 1, 1, 0, 0, 0)


def fail(message: str) -> None:
    sys.exit(f"build-wheels: {message}")


def machine(data: bytes, kind: str) -> Optional[int]:
    """The processor an ELF or PE file is built for, or None if it is neither."""
    if kind == "elf" and data[:4] == b"\x7fELF" and len(data) > 20:
        order = "<" if data[5] == 1 else ">"
        return int(struct.unpack_from(order + "H", data, 18)[0])
    if kind == "pe" and data[:2] == b"MZ" and len(data) > 0x40:
        at = struct.unpack_from("<I", data, 0x3C)[0]
        if data[at:at + 4] == b"PE\0\0":
            return int(struct.unpack_from("<H", data, at + 4)[0])
    return None


def cmake_version(build: str) -> str:
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_PROJECT_VERSION:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    fail(f"{build} is no CMake build (no CMAKE_PROJECT_VERSION in its CMakeCache.txt)")
    return ""


def project_version() -> str:
    """The version in the top CMakeLists.txt (for a pure wheel alone)."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*DURIRera\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        fail("no project version in CMakeLists.txt")
    return found.group(1) if found else ""


def library_of(tag: str, build: str) -> bytes:
    name, kind, expected = PLATFORMS[tag]
    path = os.path.join(build, "bin", name)
    if not os.path.exists(path):
        fail(f"{tag}: {path} is missing (build {build} first)")
    with open(os.path.realpath(path), "rb") as f:
        data = f.read()
    found = machine(data, kind)
    if found != expected:
        fail(f"{tag}: {path} is built for processor {found!r}, not {expected:#x}")
    return data


def metadata(version: str, platform: Optional[str]) -> str:
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    systems = {"linux": "POSIX :: Linux", "win": "Microsoft :: Windows"}
    chosen = list(systems.values()) if platform is None else [systems["win" if platform.startswith("win") else "linux"]]
    classifiers = ["Programming Language :: Python :: 3", "Typing :: Typed"]
    classifiers += [f"Operating System :: {s}" for s in chosen]
    lines = ["Metadata-Version: 2.1", "Name: durirera", f"Version: {version}",
             "Summary: Python binding of DURIRera, the server end of the link to licence-plate cameras",
             "License: MIT", "Requires-Python: >=3.8"]
    lines += [f"Classifier: {c}" for c in classifiers]
    lines += ["Description-Content-Type: text/markdown", "", readme]
    return "\n".join(lines)


def package_files(version: str) -> List[Tuple[str, bytes]]:
    files = []
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(PACKAGE, name), "rb") as f:
                data = f.read()
            if name == "_version.py":
                data = re.sub(rb'__version__ = "[^"]*"', f'__version__ = "{version}"'.encode(), data)
            files.append((f"durirera/{name}", data))
    return files


def record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def write_wheel(out: str, version: str, platform: Optional[str], library: Optional[bytes]) -> str:
    tag = f"py3-none-{platform or 'any'}"
    info = f"durirera-{version}.dist-info"
    files = package_files(version)
    if platform is not None and library is not None:
        files.append((f"durirera/{PLATFORMS[platform][0]}", library))
    wheel = "\n".join(["Wheel-Version: 1.0", "Generator: durirera build-wheels.py",
                       f"Root-Is-Purelib: {'true' if platform is None else 'false'}", f"Tag: {tag}", ""])
    files += [(f"{info}/METADATA", metadata(version, platform).encode()), (f"{info}/WHEEL", wheel.encode()),
              (f"{info}/top_level.txt", b"durirera\n")]
    record = "\n".join([record_line(p, d) for p, d in files] + [f"{info}/RECORD,,", ""])
    files.append((f"{info}/RECORD", record.encode()))
    path = os.path.join(out, f"durirera-{version}-{tag}.whl")
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            entry = zipfile.ZipInfo(name, STAMP)
            entry.compress_type = zipfile.ZIP_DEFLATED
            executable = name.endswith((".so.3", ".dll"))
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            z.writestr(entry, data)
    os.replace(path + ".part", path)
    return path


def main(argv: List[str]) -> int:
    if len(argv) < 3 or argv[1].startswith("-"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    out = argv[1]
    pure = False
    builds: List[Tuple[str, str]] = []
    for argument in argv[2:]:
        if argument == "--pure":
            pure = True
            continue
        tag, _, build = argument.partition("=")
        if tag not in PLATFORMS or not build:
            fail(f"'{argument}': give --pure or TAG=BUILD_DIR with TAG one of {', '.join(PLATFORMS)}")
        builds.append((tag, build))
    versions = {cmake_version(build) for _, build in builds}
    if len(versions) > 1:
        fail(f"the builds are of different versions: {', '.join(sorted(versions))}")
    version = versions.pop() if versions else project_version()
    os.makedirs(out, exist_ok=True)
    if pure:
        print(write_wheel(out, version, None, None))
    for tag, build in builds:
        print(write_wheel(out, version, tag, library_of(tag, build)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
