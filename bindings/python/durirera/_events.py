"""What the library reports: plate results, state reports, white-list
progress and the cameras' arrivals and departures, as plain records."""
from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional, Tuple, Union


@dataclass(frozen=True)
class Plate:
    """A plate result, copied out of the library during its callback."""
    camera: str
    plate: str
    plate_bytes: bytes      # the plate as the camera sent it (GBK)
    colour: int             # 1 white, 2 black, 3 blue, 4 yellow, 5 green
    confidence: int
    picture: bytes          # JPEG and trailer; empty when it could not be kept
    picture_path: str       # the archived file ("" while the archive is off), usable with open()
    rectangle: Tuple[int, int, int, int]  # left, top, right, bottom; all 0 without a trailer
    head_text: str
    head_code: int
    picture_path_bytes: bytes = b""  # the path exactly as the library wrote it


@dataclass(frozen=True)
class State:
    """A signal-and-state report; the flags' meaning is the camera's."""
    camera: str
    type0: Tuple[int, int, int, int]
    type1: Tuple[int, int]


@dataclass(frozen=True)
class WhiteListEnd:
    """The end of a white-list upload: state 3 ended by the camera, 4 complete, 5 failed."""
    camera: str
    progress: int
    state: int

    @property
    def complete(self) -> bool:
        return self.state == 4


@dataclass(frozen=True)
class WhiteListProgress:
    """A step of a white-list upload (at least every 5 %): state 1 started,
    2 sending, 3 ended by the camera, 4 complete, 5 failed; progress in percent."""
    camera: str
    progress: int
    state: int

    @property
    def complete(self) -> bool:
        return self.state == 4


class EventKind(enum.IntEnum):
    ADMITTED = 1  # passed the version gate; text is the firmware version
    REFUSED = 2   # not admitted; the reason is a Refused
    LEFT = 3      # an admitted camera is gone; the reason is a Left
    WHITE_LIST = 4  # a white-list step: reaches on_white_list_progress as a WhiteListProgress, never a CameraEvent


class Refused(enum.IntEnum):
    VERSION = 1     # the version gate; text is the version text
    DUPLICATE = 2   # its device ID is held by an admitted camera; text is the ID
    TABLE_FULL = 3  # 200 cameras are connected
    NO_ID = 4       # device-ID addressing and no usable ID; text is the ID it sent
    NOT_IN_LINK = 5  # its capability report says it takes no part in this link


class Left(enum.IntEnum):
    CLOSED = 1        # the camera closed or reset the connection
    SILENT = 2        # no data for 30 s
    QUEUE_FULL = 3    # it stopped reading until its output queue was full
    SEND_FAILED = 4   # a send to it failed at the socket
    PROTOCOL = 5      # it broke the link's rules (a refused later greeting)
    SOCKET_CLOSE = 6  # the server was closed
    DUPLICATE = 7     # device-ID addressing found its ID held by an earlier camera
    NO_ID = 8         # device-ID addressing found it without a usable ID ("" or "ALL")


def _member(kind: "type[enum.IntEnum]", value: int) -> Union[enum.IntEnum, int]:
    try:
        return kind(value)
    except ValueError:  # a code of a later library stays a plain number
        return value


@dataclass(frozen=True)
class CameraEvent:
    """A camera was admitted, refused or has left. camera is its name under
    the addressing mode (its IP text before it reported an ID)."""
    camera: str
    kind: EventKind
    code: int       # 0 for ADMITTED, else the Refused or Left value
    device_id: str  # the ID it reported ("" if none)
    text: str

    @property
    def reason(self) -> Optional[Union[enum.IntEnum, int]]:
        """Refused.* or Left.* (a plain number for a code this binding does
        not know), None for an admission."""
        if self.kind == EventKind.REFUSED:
            return _member(Refused, self.code)
        if self.kind == EventKind.LEFT:
            return _member(Left, self.code)
        return None
