"""What passes a device, in both directions, with the kernel's time for each frame."""

import functools
import select
import socket
import struct
import threading

from .waiting import wait_for

_ETH_P_ALL = 3
_SO_RCVBUFFORCE = 33
_SO_TIMESTAMPNS = 35


def enlarge_receive_buffer(sock, size=16 << 20):
    try:
        sock.setsockopt(socket.SOL_SOCKET, _SO_RCVBUFFORCE, size)
    except PermissionError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, size)


class Frame:
    def __init__(self, data, time, outgoing):
        self.data = data
        self.time = time  # as time.time()
        self.outgoing = outgoing

    @functools.cached_property
    def packet(self):
        """Decoded by scapy."""
        from .frames import Ether  # slow to import, and the benchmarks do without

        return Ether(self.data)

    @functools.cached_property
    def bfd(self):
        """The control packet or echo in it, also inside a tunnel, or None."""
        from .frames import BFD

        return self.packet.getlayer(BFD)


class Capture:
    def __init__(self, namespace, device):
        self._socket = namespace.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
        self._socket.setblocking(False)
        self._socket.setsockopt(socket.SOL_SOCKET, _SO_TIMESTAMPNS, 1)
        enlarge_receive_buffer(self._socket)
        self._socket.bind((device, _ETH_P_ALL))
        self._frames = []
        self._lock = threading.Lock()
        self._closing = threading.Event()
        self._reader = threading.Thread(target=self._keep_reading, daemon=True)
        self._reader.start()

    def frames(self, where=lambda frame: True):
        """All frames so far, oldest first."""
        self._read()
        return [frame for frame in list(self._frames) if where(frame)]

    def bfd(self, outgoing=False, **fields):
        """The BFD frames of one direction with these values in scapy's fields, as in `sta=3`."""
        return self.frames(
            lambda frame: frame.outgoing == outgoing
            and frame.bfd is not None
            and all(getattr(frame.bfd, name) == value for name, value in fields.items())
        )

    def wait_for_bfd(self, count=1, outgoing=False, **fields):
        def enough():
            frames = self.bfd(outgoing, **fields)
            return frames if len(frames) >= count else None

        return wait_for(enough, f"{count} BFD frames with {fields}")

    def clear(self):
        self._read()
        self._frames.clear()

    def close(self):
        self._closing.set()
        self._reader.join()

    def _keep_reading(self):
        while not self._closing.is_set():
            select.select([self._socket], [], [], 0.05)
            self._read()

    def _read(self):
        with self._lock:
            while True:
                try:
                    data, control, _, address = self._socket.recvmsg(65536, 64)
                except OSError:  # nothing waiting, or the link went down
                    return
                seconds, nanoseconds = struct.unpack("@ll", control[0][2])
                outgoing = address[2] == socket.PACKET_OUTGOING
                self._frames.append(Frame(data, seconds + nanoseconds / 1e9, outgoing))
