# DECtape on TC0, polled: writes blocks 100 and R11 (the last block) with
# the pattern word i of block b = (b * 0o1001 + i * 0o37) & 0o177777, R10
# words a block; searches back below block 100, then reads both blocks and
# compares them with the pattern. Loaded and started at 0x200. Ends in HALT
# with R0 = 1 (all well), 2 (a TC error: R1 = TCST, R2 = TCCM) or 3 (a
# word read back differs: R1 its index, R8 the block).
	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$0x20008800, %r1		# Unibus map register 0
	movl	$0x80000080, %r0		# valid, page 0x80 (0x10000)
	movl	$8, %r2
1:	movl	%r0, (%r1)+
	incl	%r0
	sobgtr	%r2, 1b
	movl	$0x2053FEE0, %r9		# TCST; TCCM, TCWC, TCBA, TCDT follow
	movl	$100, %r8
	bsbw	fill
	bsbw	fwd_to
	bsbw	write
	movl	%r11, %r8
	bsbw	fill
	bsbw	fwd_to
	bsbw	write
	movl	$99, %r8
	bsbw	back_to
	movl	$100, %r8
	bsbw	fwd_to
	bsbw	readcmp
	movl	%r11, %r8
	bsbw	fwd_to
	bsbw	readcmp
	movl	$1, %r0
	halt

# The pattern of block R8 at 0x10000.
fill:	mull3	$513, %r8, %r3			# 0o1001
	movl	$0x10000, %r4
	clrl	%r5
2:	movw	%r3, (%r4)+
	addl2	$31, %r3			# 0o37
	aoblss	%r10, %r5, 2b
	rsb

# Waits for ready; an error ends the program.
wait:	bitw	$0x80, 2(%r9)
	beql	wait
	bitw	$0x8000, 2(%r9)
	bneq	fail
	rsb
fail:	movl	$2, %r0
	movzwl	(%r9), %r1
	movzwl	2(%r9), %r2
	halt

# Searches forward until block R8's number passes.
fwd_to:	movw	$3, 2(%r9)			# DO, search
	bsbb	wait
	cmpw	8(%r9), %r8
	bneq	fwd_to
	rsb

# Searches backwards until a block number not above R8 passes.
back_to: movw	$0x803, 2(%r9)			# DO, search, reverse
	bsbb	wait
	cmpw	8(%r9), %r8
	bgtr	back_to
	rsb

# Writes the block under the head from 0x10000 (Unibus 0).
write:	mnegw	%r10, 4(%r9)
	clrw	6(%r9)
	movw	$0xD, 2(%r9)			# DO, write data
	bsbb	wait
	rsb

# Reads the block under the head to 0x10400 (Unibus 0x400) and compares.
readcmp: mnegw	%r10, 4(%r9)
	movw	$0x400, 6(%r9)
	movw	$5, 2(%r9)			# DO, read data
	bsbb	wait
	bsbw	fill
	movl	$0x10000, %r4
	movl	$0x10400, %r6
	clrl	%r5
3:	cmpw	(%r4)+, (%r6)+
	bneq	bad
	aoblss	%r10, %r5, 3b
	rsb
bad:	movl	$3, %r0
	movl	%r5, %r1
	halt
