"""Speaks to the packet engine as the agent and the host do, in bytes laid out by hand."""

import array
import collections
import select
import socket
import struct
import time

from .capture import enlarge_receive_buffer

ERROR = 2
TX_SET, TX_DELETE, TX_STATS, RX_SET, RX_DELETE, RX_STATS, PACKET, GET_STATS, SYNC = range(16, 25)
FAILURE, DEBUG_LEVEL, TX_PATH_READY, COUNTERS = range(25, 29)
ATTACH, DETACH, SET_AGGREGATE, PRUNE, CLEAR, GET_COUNTERS = range(0x100, 0x106)
REPLAY, MARK, SWEEP = 0, 1, 2
NO_JITTER, JITTER_75, JITTER_75_90 = range(3)

_NETLINK_USERSOCK = 2
_REQUEST_AND_ACK = 5
_HEADER = struct.Struct("=IHHII")

Counters = collections.namedtuple(
    "Counters",
    "tx_packets rx_sessions sent send_errors received expiries dropped_malformed dropped_checksum "
    "dropped_ttl dropped_foreign dropped_rate_limit receive_overruns reports_lost requests_refused",
)
Report = collections.namedtuple("Report", "disc ifindex member l3_offset bfd_offset frame")


class Message(collections.namedtuple("Message", "type seq body")):
    @property
    def disc(self):
        return struct.unpack_from("=I", self.body)[0]

    @property
    def error(self):
        return -struct.unpack_from("=i", self.body)[0]

    @property
    def report(self):
        *fields, length = struct.unpack_from("=6I", self.body)
        return Report(*fields, self.body[24 : 24 + length])


def message(kind, body, seq=0, flags=_REQUEST_AND_ACK):
    return _HEADER.pack(_HEADER.size + len(body), kind, flags, seq, 0) + body


def tx_set(disc, frame, period_ms, ifindex=0, ethernet=False, jitter=JITTER_75):
    """The control packet is the frame's last 24 bytes; a latch keeps the period."""
    frame, period = bytes(frame), int(period_ms * 1000)
    fields = (disc, ifindex, ethernet, jitter, period, len(frame) - 24, period, 1, len(frame))
    return TX_SET, struct.pack("=IIHHIIIB11xI", *fields) + frame


def rx_set(disc, period_ms, multiplier=3, echo=False):
    """On expiry it latches the TX packet of the same discriminator, with diagnostic 1."""
    failure = message(FAILURE, struct.pack("=I32xB3x", disc, 1), flags=0)
    fields = (disc, echo, 1, multiplier, 1, disc, int(period_ms * 1000), len(failure))
    return RX_SET, struct.pack("=I4BI28xI8xI", *fields) + failure


def _hand_over(namespace, own):
    """Gives the engine a socket connected to ours, through its door, as the agent and the host do.
    Our end of the socket pair, if it took it."""
    with namespace.entered():
        twin = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, _NETLINK_USERSOCK)
    with twin:
        twin.bind((0, 0))
        own.connect(twin.getsockname())
        twin.connect(own.getsockname())
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        with theirs, socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as door:
            descriptors = array.array("i", [twin.fileno(), theirs.fileno()])
            try:
                door.sendmsg(
                    [b"\0"],
                    [(socket.SOL_SOCKET, socket.SCM_RIGHTS, descriptors)],
                    0,
                    str(namespace.switch.path("/run/tickdu.door")),
                )
            except (FileNotFoundError, ConnectionRefusedError):
                ours.close()
                return None
    ours.settimeout(15)
    if struct.unpack("=i", ours.recv(4))[0] != 0:
        ours.close()
        return None
    return namespace.switch.lab.cleanup.enter_context(ours)


class Controller:
    """One netlink socket. What arrives and is not an awaited answer collects in `inbox`."""

    def __init__(self, namespace, large_buffer=True):
        self.socket = namespace.socket(socket.AF_NETLINK, socket.SOCK_RAW, _NETLINK_USERSOCK)
        self.socket.bind((0, 0))
        if large_buffer:
            enlarge_receive_buffer(self.socket)
        # Where the engine serves nothing, the kernel's port 0 refuses all, as the agent finds.
        self.engine = (0, 0)
        self.lifeline = _hand_over(namespace, self.socket)
        if self.lifeline:
            self.engine = self.socket.getpeername()
        self.inbox = []
        self._seq = 0

    def send(self, kind, body, flags=_REQUEST_AND_ACK):
        self._seq += 1
        self.socket.sendto(message(kind, body, self._seq, flags), self.engine)
        return self._seq

    def outcome(self, kind, body):
        """The errno that the engine answers with, or 0."""
        seq, seen = self.send(kind, body), len(self.inbox)
        while True:
            for index in range(seen, len(self.inbox)):
                if self.inbox[index][:2] == (ERROR, seq):
                    return self.inbox.pop(index).error
            seen = len(self.inbox)
            assert self._read(15), f"no answer to a request of type {kind}"

    def request(self, kind, body):
        error = self.outcome(kind, body)
        assert error == 0, f"a request of type {kind} was refused with errno {error}"

    def open_tx_path(self):
        self.request(TX_PATH_READY, bytes(4))

    def sync(self, flags):
        self.request(SYNC, struct.pack("=II", 0, flags))

    def host(self, kind, name="", master=0, ifindex=0):
        return self.outcome(kind, struct.pack("=II256s", master, ifindex, name.encode()))

    def counters(self):
        assert self.host(GET_COUNTERS) == 0
        body = self.take(COUNTERS)[-1].body
        return Counters(*struct.unpack(f"={len(Counters._fields)}Q", body))

    def take(self, kind):
        """Removes the messages of one type that have come so far, and returns them."""
        while self._read(0):
            pass
        taken = [m for m in self.inbox if m.type == kind]
        self.inbox = [m for m in self.inbox if m.type != kind]
        return taken

    def wait_for(self, kind, timeout=15):
        """As `take`, once there is at least one."""
        deadline = time.monotonic() + timeout
        while not (taken := self.take(kind)):
            assert self._read(max(deadline - time.monotonic(), 0)), f"no message of type {kind}"
        return taken

    def close(self):
        self.socket.close()
        if self.lifeline:
            self.lifeline.close()

    def _read(self, timeout):
        if not select.select([self.socket], [], [], timeout)[0]:
            return False
        datagram, sender = self.socket.recvfrom(1 << 17)
        assert sender == self.engine and len(datagram) <= 1 << 16
        offset = 0
        while offset < len(datagram):
            length, kind, _, seq, _ = _HEADER.unpack_from(datagram, offset)
            self.inbox.append(Message(kind, seq, datagram[offset + _HEADER.size : offset + length]))
            offset += (length + 3) & ~3
        return True
