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

	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	UBOFF	= 0x20000		# physical address of Unibus address 0
	PCSR0	= 0x2053F948
	PCB	= 0x0000
	UDB	= 0x0100
	TXRING	= 0x0200
	RXRING	= 0x0300
	TXBUF	= 0x1000
	RXBUF	= 0x2000
	OWN	= 0x8000
	STP	= 0x0200
	ENP	= 0x0100
	DNI	= 0x0800
	RXI	= 0x2000

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$MAPREG, %r0		# Unibus pages 0-127 -> physical 0x20000 + ...
	movl	$0x80000100, %r1
	movl	$128, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$UBOFF, %r1		# clear the rings and buffers
	movc5	$0, (%r1), $0, $0x4000, (%r1)
	movl	$PCSR0, %r3

	movw	$0x20, (%r3)		# RESET
	jsb	acked
	movw	$PCB, 4(%r3)		# PCSR2, PCSR3: the PCB
	clrw	6(%r3)
	movl	$1, %r0			# GET PCBB
	jsb	command

	movl	$UBOFF+UDB, %r1		# ring format
	movw	$TXRING, (%r1)+
	movw	$0x400, (%r1)+		# 4 words an entry, address bits 16-17 zero
	movw	$2, (%r1)+
	movw	$RXRING, (%r1)+
	movw	$0x400, (%r1)+
	movw	$4, (%r1)+
	movl	$UBOFF+PCB, %r1
	movw	$9, (%r1)		# Write Descriptor Ring Format
	movw	$UDB, 2(%r1)
	clrw	4(%r1)
	movl	$2, %r0			# GET CMD
	jsb	command
	movw	$13, (%r1)		# Write Mode Register
	movl	$0x1F8, %r0
	movw	(%r0), 2(%r1)
	movl	$2, %r0
	jsb	command

	movl	$UBOFF+RXRING, %r1	# four receive buffers of 1600 bytes
	movl	$RXBUF, %r2
	movl	$4, %r4
2:	movw	$1600, (%r1)+
	movw	%r2, (%r1)+
	movw	$OWN, (%r1)+
	clrw	(%r1)+
	addl2	$0x800, %r2
	sobgtr	%r4, 2b

	movl	$4, %r0			# START
	jsb	command

	movl	$UBOFF+TXBUF, %r1	# the frame
	movl	$-1, (%r1)+		# to the broadcast address
	movw	$-1, (%r1)+
	clrl	(%r1)+			# the controller puts the station address here
	clrw	(%r1)+
	movw	$0x0660, (%r1)+		# EtherType 0x6006, high byte first
	clrl	%r2
3:	movb	%r2, (%r1)+
	aoblss	$50, %r2, 3b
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
