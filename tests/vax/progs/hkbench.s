# RK07 whole-pack read for tools/bench: drive 0 of the RK611 (CSR
# 0777440) is read from cylinder 0 to its end, 210 READs of 65,536 words
# (WC 0) and one of the last 7,680, each into Unibus addresses 0-128 KB
# (mapped to physical 0x20000 + ...); the disk address carries on from
# one READ to the next. R9 counts the READs that ended without an error
# (211 when all did); R0 holds the last CS1, R1 the DA and R2 the DC the
# controller left (the first sector after the pack: cylinder 815). Then
# HALT. Loaded and started at 0x200, polled, no interrupts.

	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	HK	= 0x2053FF20
	POLL	= 2000000
	READ	= 0x0411		# RK07, READ, GO

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$MAPREG, %r0		# Unibus pages 0-255 -> physical 0x20000 + ...
	movl	$0x80000100, %r1
	movl	$256, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$HK, %r6
	movw	$0x8000, (%r6)		# controller clear
	clrw	8(%r6)			# drive 0
	movw	$0x0403, (%r6)		# PACK ACKNOWLEDGE, RK07
	jsb	wait
	clrw	6(%r6)			# DA: surface 0, sector 0
	clrw	16(%r6)			# DC: cylinder 0
	clrl	%r9
	movl	$210, %r10
2:	clrw	2(%r6)			# 65,536 words
	clrw	4(%r6)
	movw	$READ, (%r6)
	jsb	wait
	bitw	$0x8000, %r0
	bneq	3f
	incl	%r9
	sobgtr	%r10, 2b
	mnegw	$7680, 2(%r6)		# the rest of the pack
	clrw	4(%r6)
	movw	$READ, (%r6)
	jsb	wait
	bitw	$0x8000, %r0
	bneq	3f
	incl	%r9
3:	movzwl	6(%r6), %r1
	movzwl	16(%r6), %r2
	halt

wait:	movl	$POLL, %r0
1:	bitw	$0x80, (%r6)
	bneq	2f
	sobgtr	%r0, 1b
2:	movzwl	(%r6), %r0
	rsb
