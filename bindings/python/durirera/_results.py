"""The library's result codes and what they mean for each export."""
from __future__ import annotations

from typing import Dict, Optional, Tuple

OK = 0
E_ARGUMENT = -1   # the camera key fails its check, or another argument the export names
E_NO_CAMERA = -2  # no admitted camera answers to the key

# (export, code) -> cause; (None, code) holds for every command export.
_MEANINGS: Dict[Tuple[Optional[str], int], str] = {
    ("SocketInit", -1): "no port given and no usable server:port in ./ConfigA.ini",
    ("SocketInit", -2): "the socket library cannot start",
    ("SocketInit", -3): "the listening socket cannot be made",
    ("SocketInit", -4): "the port cannot be bound (in use, or its low 16 bits are 0)",
    ("SocketInit", -5): "listening on the port fails",
    ("SocketInit", -6): "the server already runs",
    ("zezavaSetCommunicateWay", -1): "the addressing mode is neither 1 nor 2",
    ("CaptureImage", -4): "no plate-result callback is registered",
    ("zezavaQueryStatus", -4): "no signal-and-state callback is registered",
    ("zezavaLedShow_P", -1): "the camera key fails its check, a text is missing, or the texts are too long",
    ("zezavaLedShow", -1): "the camera key fails its check, or the plate is missing or over 184 bytes",
    ("zezavaLedShow_Z3", -4): "the value is out of range (message 1-6, or a number 0-9999)",
    ("zezavaLedShow_Z3", -5): "the mode is neither 1 nor 2",
    ("zezavaLedShow_Z3", -6): "the colour is outside 0-2",
    ("zezavaLedShow_ZF1", -1): "the camera key fails its check, or the text is missing or over 1,019 bytes",
    ("zezavaLedShow_ZF1", -4): "a non-empty text must end in ';'",
    ("zqVoiceSetting", -4): "the speed is outside 1-10",
    ("zqVoiceSetting", -5): "the tone is outside 1-10",
    ("zqVoiceSetting", -6): "the volume is outside 0-10",
    ("zqVoiceSetting", -7): "the voice is neither 0 (female) nor 1 (male)",
    ("zqVoiceSetting", -8): "the basis is neither 0 (display content) nor 1 (voice commands)",
    ("zqBroadcastContent", -1): "the camera key fails its check, or the text is over 1,017 bytes",
    ("zqBroadcastContent", -4): "the text is missing",
    ("zqBroadcastContent", -5): "the interrupt flag is neither 0 nor 1",
    ("zezavaImportWhiteList", -1): "the key fails its check, the path is missing, too long or names no file, "
                                   "or the CSV could not be converted",
    ("zezavaImportWhiteList", -4): "the path holds neither .csv nor .txt",
    ("zezavaImportWhiteList", -5): "the .txt white list cannot be opened",
    ("zezavaImportWhiteList", -6): "the .txt white list is empty or larger than 2,097,152 bytes",
    ("zezavaImportWhiteList", -100): "a CSV row failed its checks (the log names line and column)",
    ("zezavaQueryWhiteListProgress", -1): "the camera key fails its check (\"ALL\" is refused too)",
    ("zezavaEnableSaveLog", -1): "the level is outside 0-7",
    ("zezavaEnableSaveLog", -2): "the source filter is outside 0-7",
    ("zezavaEnableSaveLog", -3): "the folder does not exist",
    ("zezavaEnableSaveLog", -4): "the folder text is too long (199 bytes at most)",
    ("zezavaEnableSaveImage", -3): "the folder does not exist",
    ("zezavaEnableSaveImage", -4): "the folder text has 199 characters or more",
    ("zezavaCheckWhiteList", -1): "the path is missing, too long or names no file, or the CSV could not be converted",
    ("zezavaCheckWhiteList", -4): "the path holds neither .csv nor .txt",
    ("zezavaCheckWhiteList", -100): "a CSV row failed its checks (the message names line and column)",
    ("zezavaEnableConsoleOutput", -1): "the switch is neither 0 nor 1",
    ("zezavaSetDeliveryThread", -1): "the switch is neither 0 nor 1",
    ("zezavaSetDeliveryThread", -6): "the server runs (set it while the server is stopped)",
    ("zezavaSetAcknowledgeAfterCallback", -1): "the switch is neither 0 nor 1",
    ("zezavaSetAcknowledgeAfterCallback", -6): "the server runs (set it while the server is stopped)",
    (None, -1): "the camera key fails its check (an IP text, or a device ID under device-ID addressing)",
    (None, -2): "no admitted camera answers to the key",
}


def describe(export: str, code: int) -> str:
    """A sentence naming the cause of the export's result code."""
    if code >= 0:
        return f"{export} succeeded ({code})"
    cause = _MEANINGS.get((export, code)) or _MEANINGS.get((None, code))
    return f"{export} returned {code}: {cause}" if cause else f"{export} returned {code}"


class Error(Exception):
    """A call the library refused: .code is its result, .export the function."""

    def __init__(self, export: str, code: int) -> None:
        super().__init__(describe(export, code))
        self.export = export
        self.code = code


def check(export: str, code: int) -> int:
    if code < 0:
        raise Error(export, code)
    return code
