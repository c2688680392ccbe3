"""DURIRera for Python: the server end of the link to licence-plate cameras.

    import durirera

    with durirera.Server(9000) as server:
        server.on_plate(lambda p: server.open(p.camera))
        ...

Texts go in and come out as str (GBK on the wire; bytes are accepted as
they are). A refused call raises durirera.Error with the result code and
its cause. Callbacks run on the library's receive thread.
"""
from ._results import Error, describe
from .server import DEVICE_ID, IP_TEXT, Plate, Server, State, WhiteListEnd, sdk_version

__all__ = ["Error", "describe", "Server", "Plate", "State", "WhiteListEnd", "sdk_version", "IP_TEXT", "DEVICE_ID"]
__version__ = "3.3.0"
