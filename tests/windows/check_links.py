#!/usr/bin/env python3
"""Every relative link in the text files of an unpacked package resolves
to a file inside it: Markdown links and images ([text](target),
![alt](target), [name]: target) and HTML src/href attributes, outside code
blocks and code spans. Web addresses and links within the page (#...) are
left alone; a link's #fragment is dropped before the file is looked up.

    check_links.py ROOT      exit 0 when every link resolves
"""
import os
import re
import sys

TEXT_SUFFIXES = (".md", ".txt", ".html")
INLINE = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$", re.M)
HTML = re.compile(r"""\b(?:src|href)\s*=\s*["']([^"']+)["']""", re.I)


def without_code(text):
    text = re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", text, flags=re.M | re.S)
    text = re.sub(r"^(?: {4}|\t).*$", "", text, flags=re.M)
    return re.sub(r"(`+)(?:(?!\1).)+?\1", "", text, flags=re.S)


def links(text):
    text = without_code(text)
    for pattern in (INLINE, REFERENCE, HTML):
        for m in pattern.finditer(text):
            yield m.group(1)


def external(target):
    return re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) is not None or target.startswith("#") or target.startswith("//")


def main():
    root = os.path.realpath(sys.argv[1])
    broken, checked, files = [], 0, 0
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(TEXT_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            files += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in links(text):
                if external(target):
                    continue
                checked += 1
                relative = target.split("#", 1)[0].split("?", 1)[0]
                resolved = os.path.realpath(os.path.join(folder, relative))
                inside = resolved == root or resolved.startswith(root + os.sep)
                if not inside or not os.path.exists(resolved):
                    broken.append("%s: %s%s" % (os.path.relpath(path, root), target, "" if inside else " (outside the package)"))
    for b in broken:
        print("broken link: " + b)
    if broken:
        return 1
    if checked == 0:
        print("no links found: the check saw nothing")
        return 1
    print("links: %d relative links in %d text files, all resolve inside the package" % (checked, files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
