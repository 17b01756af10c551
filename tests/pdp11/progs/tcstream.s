# For tools/bench: keeps TC0 streaming read data while the loop mix runs.
# Loaded at 0x30000 and started there, beside the loop mix at 0x200: maps
# Unibus pages 0-255 onto memory from 0x100000, points the adapter's vector
# offset at 0x200 (so the TC's vector 0214 is SCB entry 0x28C), starts a
# read of 65,536 words with interrupts, and enters the loop mix at IPL 0.
# Each time a read ends the interrupt starts the next one; at an end of the
# tape (an end-zone error) the next read goes the other way. The first read
# goes backwards from the load point into the end zone, so that the second
# starts at block 0.
	.text
	.globl	_start
_start:	movl	$0x37000, %sp			# interrupt stack
	mtpr	$0x38000, $17			# SCBB
	movab	tc_h, %r0
	bisl3	$1, %r0, *$0x3828C		# TC vector, on the interrupt stack
	movl	$0x200, *$0x20008724		# VO: node 4, register 457
	movl	$0x20008800, %r1		# map register 0
	movl	$0x80000800, %r0		# valid, page 0x800 (0x100000)
	movl	$256, %r2
map:	movl	%r0, (%r1)+
	incl	%r0
	sobgtr	%r2, map
	movw	$0x800, dir
	bsbb	start
	pushl	$0				# kernel mode, IPL 0, kernel stack
	pushl	$0x200				# the loop mix
	rei

start:	movl	$0x2053FEE0, %r1		# TCST; TCCM, TCWC, TCBA follow
	clrw	4(%r1)				# 65,536 words
	clrw	6(%r1)
	bisw3	$0x45, dir, 2(%r1)		# DO, read data, IE, direction
	rsb

	.align	2				# SCB entries hold longword addresses
tc_h:	pushr	$0x3
	movl	$0x2053FEE0, %r1
	bitw	$0x8000, 2(%r1)			# an error: the end of the tape
	beql	1f
	xorw2	$0x800, dir			# turn round
1:	bsbb	start
	popr	$0x3
	rei

dir:	.word	0
