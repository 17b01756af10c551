#!/usr/bin/python3
# The guest side of the NAT relay test, written with scapy: sends an ARP
# request for the gateway and a DHCPDISCOVER as UDP datagrams (one frame
# each) to 127.0.0.1:<relay port> from 127.0.0.1:<own port>, and prints
# what the stack answered, as scapy decodes it:
#   ARP 10.0.2.2 is-at <mac>
#   OFFER 10.0.2.15 router 10.0.2.2 dns 10.0.2.3
# Exits 1 when an answer does not come within a few seconds.
import socket
import sys
import time

from scapy.all import ARP, BOOTP, DHCP, IP, UDP, Ether, raw

own_port, relay_port = int(sys.argv[1]), int(sys.argv[2])
GUEST = "08:00:2b:01:02:03"

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", own_port))
sock.settimeout(0.5)


def exchange(frame, answered, seconds=5.0):
    data = raw(frame).ljust(60, b"\0")
    deadline = time.monotonic() + seconds
    sent = 0.0
    while time.monotonic() < deadline:
        if time.monotonic() - sent > 1.0:  # again, in case the relay was not up yet
            sock.sendto(data, ("127.0.0.1", relay_port))
            sent = time.monotonic()
        try:
            reply = Ether(sock.recv(65536))
        except socket.timeout:
            continue
        text = answered(reply)
        if text:
            print(text, flush=True)
            return True
    return False


def arp_answer(p):
    if ARP in p and p[ARP].op == 2 and p[ARP].psrc == "10.0.2.2":
        return f"ARP {p[ARP].psrc} is-at {p[ARP].hwsrc}"
    return None


def offer(p):
    if DHCP not in p:
        return None
    opts = {o[0]: o[1:] for o in p[DHCP].options if isinstance(o, tuple)}
    if opts.get("message-type") != (2,):
        return None
    return f"OFFER {p[BOOTP].yiaddr} router {opts['router'][0]} dns {opts['name_server'][0]}"


ok = exchange(Ether(src=GUEST, dst="ff:ff:ff:ff:ff:ff") / ARP(op=1, hwsrc=GUEST, psrc="10.0.2.15", pdst="10.0.2.2"),
              arp_answer)
ok = ok and exchange(Ether(src=GUEST, dst="ff:ff:ff:ff:ff:ff") / IP(src="0.0.0.0", dst="255.255.255.255")
                     / UDP(sport=68, dport=67)
                     / BOOTP(op=1, chaddr=bytes.fromhex(GUEST.replace(":", "")) + bytes(10), xid=0x5A3A0002,
                             flags=0x8000)
                     / DHCP(options=[("message-type", "discover"), ("param_req_list", [1, 3, 6]), "end"]),
                     offer)
sys.exit(0 if ok else 1)
