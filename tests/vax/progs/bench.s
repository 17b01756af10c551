# A loop mix for tools/bench: register and memory moves, arithmetic,
# compares and branches, a subroutine call, CASE and index mode. The outer
# loop runs the count in R11 (set by the benchmark); each pass executes 32
# instructions whichever way its branches go, so a run executes 32 x passes
# + 3 instructions. Ends in HALT.
	.text
	.globl	_start
_start:	movab	_start, %sp
	movab	buffer, %r6
loop:	movl	%r11, %r0		# 1
	addl3	%r0, $3, %r1		# 2
	mull2	$5, %r1			# 3
	movl	%r1, (%r6)		# 4
	addl2	(%r6), %r2		# 5
	bicl2	$0xFF00, %r2		# 6
	cmpl	%r2, %r1		# 7
	blss	L1_17			# 8 (either way to the next one)
L1_17:	movb	%r0, 4(%r6)		# 9
	movzbl	4(%r6), %r3		# 10
	bicl3	$-4, %r3, %r4		# 11
	casel	%r4, $0, $3		# 12
L2_21:	.word	L3_25 - L2_21
	.word	L3_25 - L2_21
	.word	L3_25 - L2_21
	.word	L3_25 - L2_21
L3_25:	movl	(%r6)[%r4], %r5		# 13
	bsbb	sub			# 14 (+4 inside: 18)
	tstl	%r5			# 19
	bneq	L4_29			# 20
L4_29:	ashl	$2, %r0, %r7		# 21
	xorl2	%r7, %r8		# 22
	incl	%r9			# 23
	movq	(%r6), %r2		# 24
	pushl	%r0			# 25
	movl	(%sp)+, %r10		# 26
	decl	%r10			# 27
	cmpb	%r10, $0x80		# 28
	beql	L5_38			# 29
L5_38:	addl2	$1, %r3			# 30
	movab	8(%r6), %r4		# 31
	sobgtr	%r11, loop		# 32
	halt

sub:	movl	%r0, 8(%r6)		# 15
	addl2	$1, 8(%r6)		# 16
	movl	8(%r6), %r1		# 17
	rsb				# 18

	.data
	.align	2
buffer:	.long	0, 0, 0, 0
