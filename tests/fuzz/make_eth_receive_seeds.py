#!/usr/bin/python3
# Seeds for eth_receive_fuzz, made with scapy: each file is a mode byte, a
# capture byte (0: whole frame) and a frame. Run from
# tests/fuzz/corpus/eth_receive_fuzz.
from scapy.all import Ether, IP, UDP, TCP, ICMP, Raw, raw

OWN = "08:00:2b:01:02:03"
HOST = "02:11:22:33:44:55"
OTHER = "08:00:2b:0a:0b:0c"

def loop(skip, forward):
    body = skip.to_bytes(2, "little") + (2).to_bytes(2, "little") + bytes.fromhex(forward.replace(":", ""))
    body += (1).to_bytes(2, "little")
    return Raw(body + b"\xa5" * 36)

seeds = {
    "loopback": (0x00, Ether(dst=OWN, src=OTHER, type=0x9000) / loop(0, OTHER)),
    "loopback_skip_fff0": (0x00, Ether(dst=OWN, src=OTHER, type=0x9000) / loop(0xFFF0, OTHER)),
    "own_probe": (0x80, Ether(dst=OWN, src=OWN, type=0x9000) / loop(0, OWN)),
    "host_reflection": (0x83, Ether(dst=HOST, src=OWN, type=0x9000) / loop(8, HOST)),
    "udp_from_host": (0x03, Ether(dst=OWN, src=HOST) / IP(src="10.0.2.2", dst="10.0.2.15", chksum=0) /
                      UDP(sport=53, dport=1024, chksum=1) / Raw(b"answer")),
    "tcp_from_host": (0x03, Ether(dst=OWN, src=HOST) / IP(src="10.0.2.2", dst="10.0.2.15") /
                      TCP(sport=23, dport=1025, flags="PA", chksum=0) / Raw(b"login: ")),
    "icmp_runt": (0x04, Ether(dst=OWN, src=OTHER) / IP(dst="10.0.2.15", ihl=15) / ICMP()),
    "jumbo_udp": (0x00, Ether(dst=OWN, src=OTHER) / IP(dst="10.0.2.15") / UDP(dport=9) / Raw(b"u" * 4000)),
    "jumbo_tcp": (0x00, Ether(dst=OWN, src=OTHER) / IP(dst="10.0.2.15") / TCP(flags="FPA") / Raw(b"t" * 5000)),
    "jumbo_icmp": (0x00, Ether(dst=OWN, src=OTHER) / IP(dst="10.0.2.15") / ICMP() / Raw(b"i" * 3000)),
    "multicast_hash": (0x20, Ether(dst="09:00:2b:00:00:0f", src=OTHER, type=0x6003) / Raw(b"\x00" * 46)),
}
for name, (mode, pkt) in seeds.items():
    with open(name, "wb") as f:
        f.write(bytes([mode, 0]) + raw(pkt))
