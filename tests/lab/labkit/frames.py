"""Frames are built and decoded by scapy, so that our own code is never the judge of itself."""

import logging

logging.getLogger("scapy").setLevel(logging.ERROR)

from scapy.contrib.bfd import BFD
from scapy.layers.inet import ICMP, IP, UDP
from scapy.layers.inet6 import ICMPv6DestUnreach, IPv6
from scapy.layers.l2 import Ether
from scapy.layers.vxlan import VXLAN
from scapy.packet import bind_bottom_up

__all__ = ["BFD", "ICMP", "ICMPv6DestUnreach", "IP", "IPv6", "UDP", "VXLAN", "Ether"]

ADMIN_DOWN, DOWN, INIT, UP = range(4)
CONTROL_PORT, ECHO_PORT, MICRO_PORT, VXLAN_PORT = 3784, 3785, 6784, 4789
MICRO_MAC = "01:00:5e:90:00:01"

for _port in (ECHO_PORT, MICRO_PORT):
    bind_bottom_up(UDP, BFD, dport=_port)


def ip(src, dst, ttl=255):
    return IPv6(src=src, dst=dst, hlim=ttl) if ":" in src else IP(src=src, dst=dst, ttl=ttl, id=0)


def control(src, dst, mine, yours, port=CONTROL_PORT, ttl=255, **fields):
    """A control packet from its IP header on: Up, unless scapy's fields say otherwise."""
    fields = {"sta": UP, "flags": 0, "detect_mult": 3, "len": 24, **fields}
    packet = BFD(my_discriminator=mine, your_discriminator=yours, **fields)
    return ip(src, dst, ttl) / UDP(sport=49152, dport=port) / packet


def tunnelled(src, dst, inner):
    ethernet = Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02")
    udp = UDP(sport=49999, dport=VXLAN_PORT)
    return ip(src, dst) / udp / VXLAN(flags=8, vni=7) / ethernet / inner


def checksums_valid(frame):
    """Whether scapy arrives at the same checksums, in every layer."""
    renewed = Ether(frame.data)
    for layer in renewed.iterpayloads():
        if isinstance(layer, (IP, UDP)):
            del layer.chksum
    return bytes(renewed) == frame.data
