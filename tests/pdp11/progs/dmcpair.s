# One side of a DMC11 data exchange with a peer simulator, loaded and
# started at 0x200. The test deposits the CSR's physical address at 0x1FC,
# the line's input vector at 0x1F8, the message length at 0x1F4 and the
# message at 0x3000. The adapter's vector offset is set to 0x200, so the
# vectors are taken through SCB offset 0x200 + vector (input, then output
# at +4). The Unibus map sends Unibus page n to physical page n for the
# first 64 KB, where the buffers lie. BASE IN, CNTL IN, two RCV BA/CC
# (0x2000 and 0x2400, 256 bytes each) and XMT BA/CC go in by the RQI/RDI
# handshake; the controller hands the buffers back through output
# interrupts (IEO), whose handler records them and clears
# RDO. Once the message has gone and the peer's has come, the program
# keeps running a while, so the line can acknowledge the peer's message,
# then halts. Results:
#   0x4000 receive done   0x4004 transmit done   0x4008 bytes received
#   0x400C last control report (SEL6)   0x4010 output interrupts
	VO	= 0x20008724		# adapter vector offset: node 4, register 457
	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	.text
	.globl	_start
_start:	movl	$0x7000, %sp		# interrupt stack
	mtpr	$0x6000, $0		# KSP
	mtpr	$0x8000, $17		# SCBB
	addl3	$0x8200, *$0x1F8, %r1	# the input vector's SCB entry
	movab	in_h, %r0
	bisl3	$1, %r0, (%r1)		# on the interrupt stack
	movab	out_h, %r0
	bisl3	$1, %r0, 4(%r1)
	movl	$0x200, *$VO
	movl	$MAPREG, %r0		# Unibus pages 0-127 -> physical pages 0-127
	movl	$0x80000000, %r1
	movl	$128, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	clrl	*$0x4000
	clrl	*$0x4004
	clrl	*$0x4008
	clrl	*$0x400C
	clrl	*$0x4010
	movl	*$0x1FC, %r3		# SEL0; SEL2, SEL4, SEL6 follow
	pushl	$0			# kernel mode, IPL 0, on the kernel stack
	pushab	go
	rei
go:	movl	$3, %r0			# BASE IN
	movl	$0x1000, %r1
	movl	$128, %r2
	jsb	input
	movl	$1, %r0			# CNTL IN
	clrl	%r1
	clrl	%r2
	jsb	input
	bisw2	$0x40, 2(%r3)		# IEO: buffers come back by interrupt
	movl	$4, %r0			# RCV BA/CC
	movl	$0x2000, %r1
	movl	$256, %r2
	jsb	input
	movl	$4, %r0			# a second one: the line is read only
	movl	$0x2400, %r1		# while a receive buffer waits, and the
	movl	$256, %r2		# peer's acknowledgement must be read
	jsb	input
	clrl	%r0			# XMT BA/CC
	movl	$0x3000, %r1
	movl	*$0x1F4, %r2
	jsb	input
wait:	tstl	*$0x4000
	beql	wait
	tstl	*$0x4004
	beql	wait
	movl	$10000000, %r5		# the line acknowledges meanwhile
1:	sobgtr	%r5, 1b
	mtpr	$0x1F, $18
	halt

# r0 command, r1 address, r2 count
input:	bisl3	$0x8020, %r0, %r4	# RUN, RQI, command
	movw	%r4, (%r3)
rdi:	bitw	$0x80, (%r3)		# RDI
	beql	rdi
	movw	%r1, 4(%r3)
	movw	%r2, 6(%r3)
	bicw2	$0x20, (%r3)		# RQI off, RDI kept as read
done:	bitw	$0x80, (%r3)
	bneq	done
	rsb

	.align	2			# SCB vectors hold longword addresses
in_h:	rei				# input interrupts are not enabled

	.align	2
out_h:	movq	%r0, -(%sp)
	incl	*$0x4010
	movzwl	2(%r3), %r0		# SEL2
	bbc	$7, %r0, 3f		# RDO
	bicl3	$0xFFFFFFF8, %r0, %r1	# output type
	cmpl	%r1, $4
	bneq	1f
	bicl3	$0xFFFFC000, 6(%r3), *$0x4008	# RCV: the count received
	movl	$1, *$0x4000
	brb	2f
1:	cmpl	%r1, $1
	bneq	4f
	movzwl	6(%r3), *$0x400C	# control report
	brb	2f
4:	movl	$1, *$0x4004		# XMT: the message went
2:	bicw2	$0x80, 2(%r3)		# RDO off: the buffer is taken
3:	movq	(%sp)+, %r0
	rei
