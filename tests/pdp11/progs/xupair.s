# One side of an exchange of frames between two simulators whose DELUAs
# are joined by udp: transports. Set up as a driver does, polled and
# without interrupts (RESET, GET PCBB, ring format, mode with the word at
# 0x1F8, START), then a 64-byte broadcast frame (EtherType 0x6006, payload
# byte 0 the side's number from 0x1F4, then 1, 2, ...) goes out by PDMD
# and again every while until the peer's frame is in receive descriptor
# 0: the peer may not be attached yet when the first one leaves. A few
# more go after that, so a peer that started later gets one too, then it
# halts with R6 and R7 the receive descriptor's words 2 and 3 and R9 the
# frames sent. XU's PCSR0 is at Unibus 0774510 (physical 0x2053F948).
# Loaded and started at 0x200.
#
# The Unibus map sends Unibus page n to physical 0x20000 + 512 n. In
# Unibus addresses: the PCB at 0, the UDB at 0x100, the transmit ring (2
# entries of 4 words) at 0x200, the receive ring (4 entries) at 0x300, the
# transmit buffer at 0x1000, the receive buffers at 0x2000 + 0x800 n.

	.include	"xusetup.inc"
	movl	$0x1F4, %r0		# payload byte 0: which side sent it
	movb	(%r0), -50(%r1)

	movl	$UBOFF+RXRING, %r1
	movl	$UBOFF+TXRING, %r5	# the transmit entry to use next
	clrl	%r9			# frames sent
	movl	$3, %r10		# frames still to send once the peer's came
send:	movw	$64, (%r5)
	movw	$TXBUF, 2(%r5)
	clrw	6(%r5)
	movw	$OWN+STP+ENP, 4(%r5)
	movw	$8, (%r3)		# PDMD
	jsb	acked
	incl	%r9
	addl2	$8, %r5			# the ring has two entries
	cmpl	%r5, $UBOFF+TXRING+16
	blss	1f
	movl	$UBOFF+TXRING, %r5
1:	movl	$3000000, %r4		# a while for the peer's frame
4:	bitw	$OWN, 4(%r1)
	beql	5f
	sobgtr	%r4, 4b
	brw	send
5:	sobgtr	%r4, 5b			# the peer's frame is here: the rest of the while
	sobgeq	%r10, send
	movzwl	4(%r1), %r6
	movzwl	6(%r1), %r7
	halt

# r0 the port command: issued, DNI awaited, causes cleared.
command:
	movw	%r0, (%r3)
acked:	bitw	$DNI, (%r3)
	beql	acked
	movw	$0xFF00, (%r3)
	rsb
