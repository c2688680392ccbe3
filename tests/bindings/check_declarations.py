#!/usr/bin/env python3
"""The VB6 module and the Pascal unit against api/DURIRera.h: every export
of the header is declared once (and nothing else), from DURIRera.dll, with
the header's number of arguments, and in the VB6 module with the argument
kinds a VB6 program must pass (ByVal Long for int and callbacks, ByRef Any
for texts and byte buffers (the first byte of a GBK array, or ByVal 0&), ByRef Long for int* and char**); each callback
type of the header has its VB6 signature with the right count; every
integer constant of the header has its value in both.

And the C# binding's reason enums (RefusedReason, LeftReason in
CSHARP_EVENTS) have a member for every DURIRERA_REFUSED_* / DURIRERA_LEFT_*
value of the header, its event kinds (CSHARP_SERVER) one for every
DURIRERA_EVENT_*; and the Python binding's Refused, Left and EventKind
(PYTHON_EVENTS) likewise.

    check_declarations.py HEADER VB6_MODULE PASCAL_UNIT CSHARP_EVENTS CSHARP_SERVER PYTHON_EVENTS
                                                                          exit 0 when all hold
"""
import re
import sys


def header_exports(text):
    """{name: (result, [argument types])} and {callback: [argument types]}."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    exports = {}
    for m in re.finditer(r"DURIRERA_API\s+(.+?)\s*DURIRERA_CALL\s+(\w+)\s*\((.*?)\)\s*;", text, re.S):
        result, name, args = m.group(1), m.group(2), m.group(3)
        exports[name] = (" ".join(result.split()), split_args(args))
    callbacks = {}
    for m in re.finditer(r"typedef\s+void\s*\(\s*DURIRERA_CALLBACK\s*\*\s*(\w+)\s*\)\s*\((.*?)\)\s*;", text, re.S):
        callbacks[m.group(1)] = split_args(m.group(2))
    return exports, callbacks


def split_args(args):
    args = " ".join(args.split())
    if args in ("", "void"):
        return []
    # Each argument without its name.
    return [re.sub(r"\s*\b\w+$", "", a.strip()) for a in args.split(",")]


def header_constants(text):
    """{name: value} of the header's integer constants (not its version)."""
    found = {}
    for m in re.finditer(r"^#define\s+(DURIRERA_[A-Z0-9_]+)\s+\(?(-?\d+)\)?", text, re.M):
        if not m.group(1).startswith("DURIRERA_VERSION_"):
            found[m.group(1)] = int(m.group(2))
    return found


def declared_constants(text, pattern):
    return {m.group(1): int(m.group(2)) for m in re.finditer(pattern, text, re.M)}


def vb6_kind(c_type, callbacks):
    t = c_type.replace("const ", "").replace(" ", "")
    if t == "int" or t in callbacks:
        return "ByVal Long"
    if t in ("char*", "unsignedchar*"):
        return "ByRef Any"
    if t in ("int*", "char**"):
        return "ByRef Long"
    raise ValueError("no VB6 kind for the C type " + c_type)


def vb6_declares(text):
    declares = {}
    for line in text.splitlines():
        m = re.match(r'\s*(?:Public|Private)\s+Declare\s+Function\s+(\w+)\s+Lib\s+"([^"]+)"\s*(?:Alias\s+"([^"]+)"\s*)?'
                     r'\((.*)\)\s+As\s+(\w+)\s*$', line)
        if not m:
            if re.match(r"\s*(Public|Private)\s+Declare\s", line) and "Lib \"DURIRera.dll\"" in line:
                raise ValueError("a Declare this check cannot read: " + line.strip())
            continue
        name, lib, alias, args, result = m.groups()
        if lib != "DURIRera.dll":
            continue
        kinds = []
        for a in filter(None, (x.strip() for x in args.split(","))):
            am = re.match(r"(ByVal|ByRef)\s+\w+\s+As\s+(\w+)$", a)
            if not am:
                raise ValueError(name + ": argument without ByVal/ByRef and type: " + a)
            kinds.append(am.group(1) + " " + am.group(2))
        declares.setdefault(alias or name, []).append((name, kinds, result))
    return declares


def vb6_callbacks(text):
    """' Callback NAME: Sub OnX(ByVal a As Long, ...)"""
    found = {}
    for m in re.finditer(r"^'\s*Callback\s+(\w+):\s*Sub\s+\w+\((.*)\)\s*$", text, re.M):
        found[m.group(1)] = [a.strip() for a in m.group(2).split(",") if a.strip()]
    return found


def pascal_declarations(text):
    text = re.sub(r"\{[^$][^}]*\}", " ", text)  # comments, not directives
    found = {}
    for m in re.finditer(r"\bfunction\s+(\w+)\s*(\(([^)]*)\))?\s*:\s*\w+\s*;[^;]*;\s*external\s+DURIReraLib", text):
        found.setdefault(m.group(1), []).append(count_pascal(m.group(3)))
    for m in re.finditer(r"^\s*(\w+)\s*:\s*function\s*(\(([^)]*)\))?\s*:\s*\w+\s*;", text, re.M):
        found.setdefault(m.group(1), []).append(count_pascal(m.group(3)))
    return found


def count_pascal(args):
    if not args:
        return 0
    return sum(len(group.split(":")[0].split(",")) for group in args.split(";") if group.strip())


def main():
    header, vb6_path, pascal_path, csharp_path, csharp_server_path, python_path = sys.argv[1:7]
    header_text = open(header, encoding="utf-8").read()
    exports, callbacks = header_exports(header_text)
    constants = header_constants(header_text)
    vb6_text = open(vb6_path, encoding="utf-8").read()
    pascal_text = open(pascal_path, encoding="utf-8").read()
    problems = []
    if len(exports) < 26:
        problems.append("only %d exports read from the header" % len(exports))

    declares = vb6_declares(vb6_text)
    for name, (result, args) in exports.items():
        if name not in declares:
            problems.append("VB6: no Declare of " + name)
            continue
        if len(declares[name]) > 1:
            problems.append("VB6: %s declared %d times" % (name, len(declares[name])))
        _, kinds, vb_result = declares[name][0]
        want = [vb6_kind(a, callbacks) for a in args]
        if len(kinds) != len(want):
            problems.append("VB6: %s has %d arguments, the header %d" % (name, len(kinds), len(want)))
        elif kinds != want:
            problems.append("VB6: %s takes (%s), expected (%s)" % (name, ", ".join(kinds), ", ".join(want)))
        if vb_result != "Long":
            problems.append("VB6: %s returns %s, expected Long (%s)" % (name, vb_result, result))
    for name in declares:
        if name not in exports:
            problems.append("VB6: %s is not an export of the header" % name)
    vb_callbacks = vb6_callbacks(vb6_text)
    for name, args in callbacks.items():
        if name not in vb_callbacks:
            problems.append("VB6: no signature for the callback " + name)
        elif len(vb_callbacks[name]) != len(args):
            problems.append("VB6: callback %s has %d arguments, the header %d" % (name, len(vb_callbacks[name]), len(args)))
        elif any(not a.startswith("ByVal ") for a in vb_callbacks[name]):
            problems.append("VB6: callback %s must take every argument ByVal" % name)

    pascal = pascal_declarations(pascal_text)
    for name, (_, args) in exports.items():
        if name not in pascal:
            problems.append("Pascal: no declaration of " + name)
        elif len(pascal[name]) > 1:
            problems.append("Pascal: %s declared %d times" % (name, len(pascal[name])))
        elif pascal[name][0] != len(args):
            problems.append("Pascal: %s has %d arguments, the header %d" % (name, pascal[name][0], len(args)))
    for name in pascal:
        if name not in exports:
            problems.append("Pascal: %s is not an export of the header" % name)

    for language, found in (
            ("VB6", declared_constants(vb6_text, r"^\s*Public\s+Const\s+(DURIRERA_\w+)\s+As\s+Long\s*=\s*(-?\d+)")),
            ("Pascal", declared_constants(pascal_text, r"^\s*(DURIRERA_\w+)\s*=\s*(-?\d+)\s*;"))):
        for name, value in constants.items():
            if name not in found:
                problems.append("%s: no constant %s" % (language, name))
            elif found[name] != value:
                problems.append("%s: %s is %d, the header says %d" % (language, name, found[name], value))

    csharp_text = open(csharp_path, encoding="utf-8").read()
    for enum, prefix in (("RefusedReason", "DURIRERA_REFUSED_"), ("LeftReason", "DURIRERA_LEFT_")):
        m = re.search(r"enum\s+" + enum + r"\s*\{(.*?)\}", csharp_text, re.S)
        values = {int(v) for v in re.findall(r"=\s*(-?\d+)\s*,", m.group(1))} if m else set()
        for name, value in constants.items():
            if name.startswith(prefix) and value not in values:
                problems.append("C#: %s has no member for %s (%d)" % (enum, name, value))
    server_text = open(csharp_server_path, encoding="utf-8").read()
    m = re.search(r"const\s+int\s+(Event\w+\s*=\s*\d+(?:\s*,\s*Event\w+\s*=\s*\d+)*)\s*;", server_text)
    kinds = {int(v) for v in re.findall(r"=\s*(\d+)", m.group(1))} if m else set()
    for name, value in constants.items():
        if name.startswith("DURIRERA_EVENT_") and value not in kinds:
            problems.append("C#: CameraServer has no event kind for %s (%d)" % (name, value))

    python_text = open(python_path, encoding="utf-8").read()
    for enum, prefix in (("Refused", "DURIRERA_REFUSED_"), ("Left", "DURIRERA_LEFT_"),
                         ("EventKind", "DURIRERA_EVENT_")):
        m = re.search(r"^class\s+" + enum + r"\(enum\.IntEnum\):\n((?:[ \t]+.*\n|\n)*)", python_text, re.M)
        values = {int(v) for v in re.findall(r"^\s+[A-Z_]+\s*=\s*(\d+)", m.group(1), re.M)} if m else set()
        for name, value in constants.items():
            if name.startswith(prefix) and value not in values:
                problems.append("Python: %s has no member for %s (%d)" % (enum, name, value))

    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print("declarations: %d exports, %d callbacks and %d constants: the VB6 module, the Pascal unit and the C# and Python reasons agree with the header"
          % (len(exports), len(callbacks), len(constants)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
