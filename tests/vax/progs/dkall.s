# Workout of the four small disk controllers through their own registers
# and DMA: RK611 (HK, CSR 0777440), RL11 (RL, 0774400), RK11 (RK, 0777400)
# and RX211 (RY, 0777170). Loaded and started at 0x200, memory management
# off, no interrupts (every controller is polled).
#
# The Unibus map sends Unibus page n to physical 0x20000 + 512 n, so the
# buffers are Unibus addresses below 64 KB (no extension bits).
#
# A table of rows (controller, unit, cylinder or track, surface or head,
# sector, pattern seed, bytes, drive type): for each row the program fills
# the write buffer with byte i = 7 i + seed, writes it at the row's
# address, reads it back into a cleared buffer, compares, write-checks it
# (HK, RL, RK), then write-checks again against a buffer with byte 100
# changed, which must fail. The RX211 has no write check: it writes by
# FILL + WRITE and reads by READ + EMPTY.
#
# Results at physical 0x1000, five words per row: the controller's status
# register after the write, after the read, 1 when the data came back, after
# the write check, after the failing write check (0 for the RX211). The
# RL11 row first gets the drive status (GSTA) without and with reset, seeks
# to its cylinder and head and reads a header (RHDR): at 0x1080 the two
# status words and the three header words. A controller that does not
# finish within the poll bound gives 0xEEEE. Then HALT.

	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	UBOFF	= 0x20000		# physical address of Unibus address 0
	HK	= 0x2053FF20
	RL	= 0x2053F900
	RK	= 0x2053FF00
	RY	= 0x2053FE78
	WBUF	= 0x4000		# Unibus addresses of the buffers
	RBUF	= 0x6000
	RES	= 0x1000		# results (physical)
	RLRES	= 0x1080
	POLL	= 2000000

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$MAPREG, %r0		# Unibus pages 0-255 -> physical 0x20000 + ...
	movl	$0x80000100, %r1
	movl	$256, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$RES, %r3		# clear the results
	movc5	$0, (%r3), $0, $256, (%r3)
	movl	$RES, %r8		# where the next result goes
	movab	rows, %r7

row:	tstw	(%r7)			# kind -1 ends the table
	bgeq	1f
	brw	done
1:	movl	$UBOFF+WBUF, %r3	# the pattern: byte i = 7 i + seed
	clrl	%r2
2:	mulb3	$7, %r2, %r0
	addb3	10(%r7), %r0, (%r3)+
	aoblss	$512, %r2, 2b

	clrl	%r1			# write
	jsb	op
	movw	%r0, (%r8)+
	movl	$UBOFF+RBUF, %r3	# read into a cleared buffer
	movc5	$0, (%r3), $0, $512, (%r3)
	movl	$1, %r1
	jsb	op
	movw	%r0, (%r8)+
	movl	$UBOFF+RBUF, %r3	# the data came back
	movl	$UBOFF+WBUF, %r4
	cmpc3	12(%r7), (%r3), (%r4)
	bneq	3f
	movw	$1, (%r8)+
	brb	4f
3:	clrw	(%r8)+
4:	movl	$2, %r1			# write check
	jsb	op
	movw	%r0, (%r8)+
	movl	$UBOFF+WBUF+100, %r5	# write check against a changed byte
	xorb2	$0x5A, (%r5)
	movl	$2, %r1
	jsb	op
	movw	%r0, (%r8)+
	xorb2	$0x5A, (%r5)
	addl2	$16, %r7
	brw	row
done:	halt

# One operation on the row at r7: r1 = 0 write, 1 read, 2 write check.
# Returns the controller's status register in r0.
op:	cvtwl	(%r7), %r0
	casel	%r0, $0, $3
1:	.word	hk-1b, rl-1b, rk-1b, ry-1b

# RK611: before the write a controller clear (a failed write check of the
# row before leaves SC set, and GO is ignored while it is), the drive
# selected and PACK ACKNOWLEDGE (volume valid); then the transfer of 256
# words at cylinder, surface and sector.
hk:	movl	$HK, %r6
	tstl	%r1
	bneq	1f
	movw	$0x8000, (%r6)		# controller clear: the last row's error ends
	movw	2(%r7), 8(%r6)		# CS2: drive
	bisw3	$0x03, 14(%r7), (%r6)	# PACK ACKNOWLEDGE with the drive type
	jsb	hkwait
1:	movw	2(%r7), 8(%r6)		# CS2: drive
	mnegw	$256, 2(%r6)		# WC
	movw	%r1, %r0		# BA: WBUF for write and check, RBUF for read
	jsb	buf
	movw	%r0, 4(%r6)
	movzwl	6(%r7), %r0		# DA: surface, sector
	ashl	$8, %r0, %r0
	bisw2	8(%r7), %r0
	movw	%r0, 6(%r6)
	movw	4(%r7), 16(%r6)		# DC: cylinder
	movzbl	hkfnc[%r1], %r0		# CS1: drive type, function, GO
	bisw2	14(%r7), %r0
	movw	%r0, (%r6)
hkwait:	movl	$POLL, %r0
1:	bitw	$0x80, (%r6)
	bneq	2f
	sobgtr	%r0, 1b
	movzwl	$0xEEEE, %r0
	rsb
2:	movzwl	(%r6), %r0
	rsb
hkfnc:	.byte	0x13, 0x11, 0x19	# WRITE, READ, WRITE CHECK (with GO)

# RL11: before the write, GSTA without and with reset, SEEK (outwards
# from cylinder 0 by the row's cylinder, to its head) and RHDR; then the
# transfer of 128 words.
rl:	movl	$RL, %r6
	tstl	%r1
	bneq	1f
	movl	$RLRES, %r4
	movw	$0x0003, 4(%r6)		# GSTA
	movl	$2<<1, %r0
	jsb	rlgo
	movw	6(%r6), (%r4)+
	movw	$0x000B, 4(%r6)		# GSTA with reset
	movl	$2<<1, %r0
	jsb	rlgo
	movw	6(%r6), (%r4)+
	movzwl	4(%r7), %r0		# SEEK: difference, head, outwards, marker
	ashl	$7, %r0, %r0
	movzwl	6(%r7), %r2
	ashl	$4, %r2, %r2
	bisw2	%r2, %r0
	bisw2	$0x5, %r0
	movw	%r0, 4(%r6)
	movl	$3<<1, %r0
	jsb	rlgo
	movl	$4<<1, %r0		# RHDR: three words through RLMP
	jsb	rlgo
	movw	6(%r6), (%r4)+
	movw	6(%r6), (%r4)+
	movw	6(%r6), (%r4)+
1:	movw	%r1, %r0		# BA
	jsb	buf
	movw	%r0, 2(%r6)
	movzwl	4(%r7), %r0		# DA: cylinder, head, sector
	ashl	$7, %r0, %r0
	movzwl	6(%r7), %r2
	ashl	$6, %r2, %r2
	bisw2	%r2, %r0
	bisw2	8(%r7), %r0
	movw	%r0, 4(%r6)
	mnegw	$128, 6(%r6)		# MP: word count
	movzbl	rlfnc[%r1], %r0
rlgo:	movzwl	2(%r7), %r2		# CS: drive, function
	ashl	$8, %r2, %r2
	bisw2	%r2, %r0
	movw	%r0, (%r6)
	movl	$POLL, %r0
1:	bitw	$0x80, (%r6)
	bneq	2f
	sobgtr	%r0, 1b
	movzwl	$0xEEEE, %r0
	rsb
2:	movzwl	(%r6), %r0
	rsb
rlfnc:	.byte	5<<1, 6<<1, 1<<1	# WT, RD, WCK

# RK11: 256 words at drive, cylinder, surface and sector.
rk:	movl	$RK, %r6
	movzwl	2(%r7), %r0		# DA: drive, cylinder, surface, sector
	ashl	$13, %r0, %r0
	movzwl	4(%r7), %r2
	ashl	$5, %r2, %r2
	bisw2	%r2, %r0
	movzwl	6(%r7), %r2
	ashl	$4, %r2, %r2
	bisw2	%r2, %r0
	bisw2	8(%r7), %r0
	movw	%r0, 10(%r6)
	mnegw	$256, 6(%r6)		# WC
	movw	%r1, %r0		# BA
	jsb	buf
	movw	%r0, 8(%r6)
	movzbl	rkfnc[%r1], %r0		# CS: function, GO
	movw	%r0, 4(%r6)
	movl	$POLL, %r0
1:	bitw	$0x80, 4(%r6)
	bneq	2f
	sobgtr	%r0, 1b
	movzwl	$0xEEEE, %r0
	rsb
2:	movzwl	4(%r6), %r0
	rsb
rkfnc:	.byte	0x03, 0x05, 0x07	# WRITE, READ, WRITE CHECK (with GO)

# RX211, double density: FILL + WRITE, or READ + EMPTY, of 128 words at
# track and sector; no write check (0).
ry:	movl	$RY, %r6
	cmpl	%r1, $2
	blss	1f
	clrl	%r0
	rsb
1:	movzwl	2(%r7), %r2		# unit select (bit 4)
	ashl	$4, %r2, %r2
	jsb	rydone			# a power-up INIT may still run
	tstl	%r1
	bneq	2f
	movl	$0x101, %r0		# FILL
	jsb	ryfe
	movl	$0x105, %r0		# WRITE
	brb	rysect
2:	movl	$0x107, %r0		# READ
	jsb	rysect
	movl	$0x103, %r0		# EMPTY
ryfe:	bisw2	%r2, %r0		# unit
	movw	%r0, (%r6)
	jsb	rytr
	movw	$128, 2(%r6)		# word count
	jsb	rytr
	movw	%r1, %r0
	jsb	buf
	movw	%r0, 2(%r6)		# bus address
	brb	rydone
rysect:	bisw2	%r2, %r0		# unit
	movw	%r0, (%r6)
	jsb	rytr
	movw	8(%r7), 2(%r6)		# sector
	jsb	rytr
	movw	4(%r7), 2(%r6)		# track
rydone:	movl	$POLL, %r0
1:	bitw	$0x20, (%r6)
	bneq	2f
	sobgtr	%r0, 1b
	movzwl	$0xEEEE, %r0
	rsb
2:	movzwl	(%r6), %r0
	rsb
rytr:	movl	$POLL, %r0		# the controller asks for the next word
1:	bitw	$0x80, (%r6)
	bneq	2f
	sobgtr	%r0, 1b
2:	rsb

# The buffer of an operation (r0 = 0 write, 1 read, 2 check) -> r0.
buf:	cmpw	%r0, $1
	beql	1f
	movl	$WBUF, %r0
	rsb
1:	movl	$RBUF, %r0
	rsb

# kind (0 HK, 1 RL, 2 RK, 3 RY), unit, cylinder/track, surface/head,
# sector, seed, bytes, HK drive type bit (RK07 0x400).
	.align	2
rows:	.word	0, 0, 10, 1, 5, 0x11, 512, 0
	.word	0, 1, 10, 1, 5, 0x22, 512, 0x400
	.word	1, 0, 100, 1, 7, 0x33, 256, 0
	.word	2, 0, 202, 1, 11, 0x44, 512, 0
	.word	3, 0, 1, 0, 1, 0x55, 256, 0
	.word	-1
