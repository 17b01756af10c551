# Sets the DELUA up the way a driver does, polled and without interrupts,
# sends one frame and waits for one, then halts. XU's PCSR0 is at Unibus
# 0774510 (physical 0x2053F948). Loaded and started at 0x200.
#
# The Unibus map sends Unibus page n to physical 0x20000 + 512 n. In
# Unibus addresses: the PCB at 0, the UDB at 0x100, the transmit ring (2
# entries of 4 words) at 0x200, the receive ring (4 entries) at 0x300, the
# transmit buffer at 0x1000, the receive buffers at 0x2000 + 0x800 n.
#
# Steps, each a port command followed by a wait for DNI and a write that
# clears the causes: RESET; GET PCBB; GET CMD Write Descriptor Ring Format;
# GET CMD Write Mode Register with the word at 0x1F8 (0, or 0x84 for the
# internal loopback); START; the frame (64 bytes to the broadcast address,
# EtherType 0x6006, payload bytes 14 + i = i) into the ring and PDMD; then
# it spins until receive descriptor 0 is given back and halts with R6 its
# word 2, R7 its word 3 and R8 PCSR0 (DNI, TXI and RXI set).

	.include	"xusetup.inc"
	movl	$UBOFF+TXRING, %r1
	movw	$64, (%r1)
	movw	$TXBUF, 2(%r1)
	movw	$OWN+STP+ENP, 4(%r1)
	clrw	6(%r1)
	movw	$8, (%r3)		# PDMD; its causes stay for the end
	jsb	acked0

	movl	$UBOFF+RXRING, %r1	# until the frame comes in
4:	bitw	$OWN, 4(%r1)
	bneq	4b
5:	bitw	$RXI, (%r3)
	beql	5b
	movzwl	4(%r1), %r6
	movzwl	6(%r1), %r7
	movzwl	(%r3), %r8
	halt

# r0 the port command: issued, DNI awaited, causes cleared.
command:
	movw	%r0, (%r3)
acked:	bitw	$DNI, (%r3)
	beql	acked
	movw	$0xFF00, (%r3)
	rsb
# After PDMD: DNI awaited, nothing cleared (TXI and RXI stay for the end).
acked0:	bitw	$DNI, (%r3)
	beql	acked0
	rsb
