# MSCP read benchmark for tools/bench: initialises the RQ port (as
# rqdisk.s does: rings of four, no interrupts, polled), brings unit 0
# online and then READs 65,536 bytes per command R11 times, the LBN moving
# by 128 blocks each time over the first 16 MB of the drive. R9 counts the
# READs that ended with success; R0 holds the last status. Then HALT.
# Loaded and started at 0x200.

	IP	= 0x2053F468
	MAPREG	= 0x20008800
	UBOFF	= 0x20000		# physical address of Unibus address 0
	COMM	= 0x1000
	CPKT	= 0x2000
	RPKT	= 0x2100
	RBUF	= 0x10000		# 64 KB buffer: Unibus pages 128-255
	OWN	= 0x80000000

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	%r11, r11save
	movl	$MAPREG, %r0
	movl	$0x80000100, %r1
	movl	$256, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$UBOFF, %r3
	movc5	$0, (%r3), $0, $0x3000, (%r3)
	movl	$IP, %r6
	movl	$UBOFF+CPKT, %r9
	movl	$UBOFF+RPKT, %r10
	clrl	%r7			# ring index
	clrw	(%r6)
w1:	bitw	$0x0800, 2(%r6)
	beql	w1
	movw	$0x9200, 2(%r6)
w2:	bitw	$0x1000, 2(%r6)
	beql	w2
	movw	$COMM, 2(%r6)
w3:	bitw	$0x2000, 2(%r6)
	beql	w3
	clrw	2(%r6)
w4:	bitw	$0x4000, 2(%r6)
	beql	w4
	movw	$1, 2(%r6)
w5:	tstw	2(%r6)
	bneq	w5
	movc5	$0, (%r9), $0, $64, (%r9)	# SCC: no host timeout
	movw	$60, (%r9)
	movw	$4, 12(%r9)
	jsb	docmd
	movc5	$0, (%r9), $0, $64, (%r9)	# ONLINE unit 0
	movw	$60, (%r9)
	movw	$9, 12(%r9)
	jsb	docmd
	movc5	$0, (%r9), $0, $64, (%r9)	# READ 64 KB
	movw	$60, (%r9)
	movw	$33, 12(%r9)
	movl	$65536, 16(%r9)
	movl	$RBUF, 20(%r9)
	clrl	%r8			# LBN
	clrl	%r11			# READs ended with success (R9 at the end)
loop:	tstl	r11save
	beql	done
	decl	r11save
	movl	%r8, 32(%r9)
	jsb	docmd
	tstl	%r0
	bneq	1f
	incl	%r11
1:	addl2	$128, %r8
	bicl2	$~0x7FFF, %r8		# 32768 blocks: 16 MB
	brb	loop
done:	movl	%r11, %r9
	halt

# Hands the command to the port and waits for the response; status in R0.
docmd:	movl	$UBOFF+COMM, %r3
	addl2	%r7, %r3
	movl	$OWN+RPKT+4, (%r3)
	movl	$UBOFF+COMM+16, %r4
	addl2	%r7, %r4
	movl	$OWN+CPKT+4, (%r4)
	tstw	(%r6)
1:	tstl	(%r3)
	blss	1b
	addl2	$4, %r7
	bicl2	$~0xC, %r7
	movzwl	14(%r10), %r0
	rsb

	.align	2
r11save: .long	0			# READs to do, set from R11 at start
