"""DURIRera for Python: the server end of the link to licence-plate cameras.

    import durirera

    with durirera.Server(9000, log=durirera.Log("/var/lib/lot")) as server:
        server.on_plate(lambda p: server.open(p.camera))
        ...

    async with durirera.AsyncServer(9000, log="/var/lib/lot") as server:
        async for plate in server.plates():
            await server.open(plate.camera)

Texts go in and come out as str (GBK on the wire; bytes are accepted as
they are). A refused call raises durirera.Error with the result code and
its cause. The library's log lines go to logging.getLogger("durirera").
"""
from ._events import CameraEvent, EventKind, Left, Plate, Refused, State, WhiteListEnd, WhiteListProgress
from ._results import Error, describe
from ._version import __version__
from .aio import AsyncServer
from .server import (DEVICE_ID, IP_TEXT, TRACE, Log, Server, WhiteListCheck, check_white_list, library_has,
                     sdk_version)

__all__ = ["Error", "describe", "Server", "AsyncServer", "Log", "Plate", "State", "WhiteListEnd",
           "WhiteListProgress", "CameraEvent", "EventKind", "Refused", "Left", "WhiteListCheck",
           "check_white_list", "library_has", "sdk_version", "IP_TEXT", "DEVICE_ID", "TRACE", "__version__"]
