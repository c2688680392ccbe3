#!/usr/bin/env bash
# The Python wheels as built for release, checked without installing them
# on their platforms: the Windows wheels (win_amd64, win32) from the MinGW
# builds, and every wheel whose build is there. Each wheel is unpacked: its
# RECORD names every file with the right hash and size, its WHEEL tag fits
# its name, it carries the library of its processor, and pip takes it for
# its platform. (The Linux wheel's install and plate run in test-bindings.sh,
# the aarch64 wheel's under qemu in test-arm64.sh.)
#   scripts/test-wheels.sh     builds: DURIRERA_WHEEL_<TAG>=DIR, defaults below
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$root/build/wheels
fail() { echo "test-wheels: FAILED: $*"; exit 1; }

win_amd64=${DURIRERA_WHEEL_WIN_AMD64:-build/windows}
win32=${DURIRERA_WHEEL_WIN32:-build/windows-x86}
linux_x86_64=${DURIRERA_WHEEL_LINUX_X86_64:-build/package}
linux_aarch64=${DURIRERA_WHEEL_LINUX_AARCH64:-build/linux-arm64-package}
for dll in "$win_amd64/bin/DURIRera.dll" "$win32/bin/DURIRera.dll"; do
    [ -f "$dll" ] || fail "$dll is missing (scripts/test-windows.sh builds it)"
done
builds=("win_amd64=$win_amd64" "win32=$win32")
[ -f "$linux_x86_64/bin/libDURIRera.so.3" ] && builds+=("linux_x86_64=$linux_x86_64")
[ -f "$linux_aarch64/bin/libDURIRera.so.3" ] && builds+=("linux_aarch64=$linux_aarch64")

rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 scripts/build-wheels.py "$work/dist" --pure "${builds[@]}" >"$work/wheels.txt" ||
    fail "build-wheels.py"
# A library of the wrong processor is refused.
if /usr/bin/python3 scripts/build-wheels.py "$work/wrong" "win32=$win_amd64" >/dev/null 2>"$work/wrong.log"; then
    fail "build-wheels.py took the x64 DLL for win32"
fi
grep -q "not 0x14c" "$work/wrong.log" || { cat "$work/wrong.log"; fail "the refusal does not name the processor"; }

# tag -> what `file` says of its library
declare -A expected=(
    [win_amd64]="PE32+ executable (DLL) (console) x86-64, for MS Windows"
    [win32]="PE32 executable (DLL) (console) Intel 80386, for MS Windows"
    [linux_x86_64]="ELF 64-bit LSB shared object, x86-64"
    [linux_aarch64]="ELF 64-bit LSB shared object, ARM aarch64"
)
echo "wheels:"
while read -r wheel; do
    name=$(basename "$wheel")
    tag=${name#durirera-*-py3-none-}
    tag=${tag%.whl}
    unpacked=$work/unpacked/$tag
    mkdir -p "$unpacked"
    (cd "$unpacked" && unzip -q "$wheel")
    /usr/bin/python3 - "$unpacked" "$tag" <<'PY' || fail "$name: its RECORD or WHEEL is wrong"
import base64, csv, hashlib, os, sys
root, tag = sys.argv[1], sys.argv[2]
info = next(d for d in os.listdir(root) if d.endswith(".dist-info"))
with open(os.path.join(root, info, "RECORD"), newline="") as f:
    rows = list(csv.reader(f))
listed = {row[0] for row in rows}
present = {os.path.relpath(os.path.join(d, n), root).replace(os.sep, "/") for d, _, ns in os.walk(root) for n in ns}
assert listed == present, f"RECORD lists {sorted(listed ^ present)} wrongly"
for path, digest, size in rows:
    if path.endswith("/RECORD"):
        assert digest == size == "", "RECORD carries a hash of itself"
        continue
    data = open(os.path.join(root, path), "rb").read()
    want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    assert (digest, int(size)) == (want, len(data)), f"{path}: {digest} {size}, the file is {want} {len(data)}"
wheel = dict(line.split(": ", 1) for line in open(os.path.join(root, info, "WHEEL")).read().splitlines() if line)
assert wheel["Tag"] == f"py3-none-{tag}", wheel
assert wheel["Root-Is-Purelib"] == ("true" if tag == "any" else "false"), wheel
assert os.path.exists(os.path.join(root, "durirera", "py.typed"))
PY
    libraries=$(cd "$unpacked/durirera" && ls -- *.so* *.dll 2>/dev/null || true)
    if [ "$tag" = any ]; then
        [ -z "$libraries" ] || fail "the pure wheel carries $libraries"
        echo "  $name: $(unzip -Z1 "$wheel" | wc -l) files, no library"
        continue
    fi
    case $tag in win*) library=DURIRera.dll ;; *) library=libDURIRera.so.3 ;; esac
    [ "$libraries" = "$library" ] || fail "$name carries '$libraries', not $library"
    described=$(file -b "$unpacked/durirera/$library")
    case $described in "${expected[$tag]}"*) ;; *) fail "$name: $library is '$described'" ;; esac
    if [ "${tag%%_*}" = win ] || [ "$tag" = win32 ]; then
        triple=$([ "$tag" = win32 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
        exports=$("$triple-objdump" -p "$unpacked/durirera/$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
        # Every export the .def names, by its plain name (also on x86).
        for export in $(sed -n '/^EXPORTS/,$p' api/DURIRera.def | awk 'NF && $1 != "EXPORTS" && $1 !~ /^;/ {print $1}'); do
            grep -qw "$export" <<<"$exports" || fail "$name: $library does not export $export"
        done
    fi
    rm -rf "$work/target"
    /usr/bin/python3 -m pip install -q --root-user-action=ignore --no-index --no-deps --only-binary=:all: \
        --platform "$tag" --target "$work/target" --find-links "$work/dist" durirera >"$work/pip.log" 2>&1 ||
        { cat "$work/pip.log"; fail "pip does not take $name for $tag"; }
    [ -f "$work/target/durirera/$library" ] || fail "pip installed no $library for $tag"
    echo "  $name: $library, $described"
done <"$work/wheels.txt"
echo "test-wheels: passed"
