# Echo on DZ line 0 by interrupts, loaded and started at 0x200. The DZ
# controller 0 has its CSR at 0x2053E040 (Unibus 760100) and vectors 0xC0
# (receive) and 0xC4 (transmit) at BR5; the adapter's vector offset is set
# to 0x200, so they are taken through SCB offsets 0x2C0 and 0x2C4. Line 0
# runs at 9600-8N1 with its receiver on; every received character goes into
# a 256-byte ring that the transmit interrupts empty. A "q" (echoed too)
# halts the program once its echo has gone. Results:
#   0x4000 "q" seen   0x4004 characters received   0x4008 characters sent
#   0x4010 ring head (next free)   0x4014 ring tail (next to send)
	DZ	= 0x2053E040
	VO	= 0x20008724		# adapter vector offset: node 4, register 457
	RING	= 0x4100
	.text
	.globl	_start
_start:	movl	$0x7000, %sp			# interrupt stack
	mtpr	$0x6000, $0			# KSP
	mtpr	$0x8000, $17			# SCBB
	movab	rx_h, %r0
	bisl3	$1, %r0, *$0x82C0		# receive, on the interrupt stack
	movab	tx_h, %r0
	bisl3	$1, %r0, *$0x82C4		# transmit
	movl	$0x200, *$VO
	clrl	*$0x4000
	clrl	*$0x4004
	clrl	*$0x4008
	clrl	*$0x4010
	clrl	*$0x4014
	movl	$DZ, %r9
	movw	$0x0010, (%r9)			# CLR
	movw	$0x1E18, 2(%r9)			# LPR: line 0, 9600, 8 bits, no parity, 1 stop, RCVE
	movw	$0x0101, 4(%r9)			# TCR: line 0 enabled, DTR
	movw	$0x0060, (%r9)			# MSE, RIE
	pushl	$0				# kernel mode, IPL 0, on the kernel stack
	pushab	wait
	rei
wait:	tstl	*$0x4000
	beql	wait
1:	cmpl	*$0x4010, *$0x4014		# until the ring is empty
	bneq	1b
	mtpr	$0x1F, $18
	movl	$200000, %r1			# and the last echo has left the line
2:	sobgtr	%r1, 2b
	halt

	.align	2				# SCB vectors hold longword addresses
rx_h:	movq	%r0, -(%sp)
1:	movzwl	2(%r9), %r0			# RBUF
	bbc	$15, %r0, 3f			# VALID
	incl	*$0x4004
	cmpb	%r0, $0x71			# "q"
	bneq	2f
	movl	$1, *$0x4000
2:	movl	*$0x4010, %r1
	movb	%r0, RING(%r1)
	incl	%r1				# the ring index wraps at 256
	bicl2	$0xFFFFFF00, %r1
	movl	%r1, *$0x4010
	bisw2	$0x4000, (%r9)			# TIE: the transmit side sends it
	brb	1b
3:	movq	(%sp)+, %r0
	rei

	.align	2
tx_h:	movq	%r0, -(%sp)
	movl	*$0x4014, %r1
	cmpl	%r1, *$0x4010
	beql	1f
	movzbw	RING(%r1), 6(%r9)		# TDR: to TLINE, line 0
	incl	%r1
	bicl2	$0xFFFFFF00, %r1
	movl	%r1, *$0x4014
	incl	*$0x4008
	brb	2f
1:	bicw2	$0x4000, (%r9)			# nothing to send: no more transmit interrupts
2:	movq	(%sp)+, %r0
	rei
