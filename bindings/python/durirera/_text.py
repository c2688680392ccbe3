"""GBK (code page 936), the encoding of every text the library exchanges."""
from __future__ import annotations

import os
import sys
from typing import Optional, Union

_WINDOWS = sys.platform == "win32"

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def to_native(text: Optional[Text], what: str = "text") -> Optional[bytes]:
    """str as GBK, bytes as they are; None stays None (the library refuses it).

    A character that GBK cannot hold raises UnicodeEncodeError and a NUL
    inside raises ValueError: the library would see only the text before it.
    """
    if text is None:
        return None
    data = text if isinstance(text, bytes) else str(text).encode("gbk")
    if b"\0" in data:
        raise ValueError(f"the {what} holds a NUL character")
    return data


def path_to_native(path: Optional[PathLike]) -> Optional[bytes]:
    """A file-system path as the library opens it: bytes as they are, str in
    GBK on Windows (the DLL's text encoding) and in the file-system encoding
    elsewhere."""
    if path is None:
        return None
    name = os.fspath(path)
    if isinstance(name, bytes):
        return to_native(name, "path")
    return to_native(name.encode("gbk") if _WINDOWS else os.fsencode(name), "path")


def path_from_native(data: bytes) -> str:
    """The str that names the same file as the library's path bytes."""
    return data.decode("gbk", "replace") if _WINDOWS else os.fsdecode(data)


def decode(data: bytes) -> str:
    """A text from the library or a camera; a bad byte never loses the rest."""
    return data.decode("gbk", "replace")
