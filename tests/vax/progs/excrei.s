# REI's checks, one refused return each: the reserved-operand handler logs
# the case number (R10), 1 when the saved PC is the refused REI (else 0)
# and the saved PSL at RESULTS+0x10 on, and resumes after the case. Cases:
#  1 must-be-zero bit 15     2 must-be-zero bit 21   3 user mode at IPL 1
#  4 user mode on the interrupt stack                5 executive, previous kernel
#  6 onto the interrupt stack from the kernel stack  7 raising the IPL (at 20)
#  8 compatibility mode with IV                      9 interrupt stack at IPL 0
#    (from a software interrupt served on the interrupt stack)
# 10 user mode to kernel mode (after a good REI into user mode, whose AST
#    request at ASTLVL 3 interrupts at level 2 first: logged as 0xA5)
# A return that should have been refused goes to `bad` (R11 = 0xBAD).
# RESULTS+0: the cases refused.
	.include "mmsetup.inc"

	.macro	try	npsl
	incl	%r10
	movab	1f, resume
	movab	2f, rei_at
	pushl	$\npsl
	pushab	bad
2:	rei
1:	addl2	$8, %sp			# the pair that was not taken
	.endm

main:	movl	$0x18, %r0
	movab	rsvd, %r1
	jsb	set_vector
	movl	$0x84, %r0		# level 1: on the interrupt stack
	movab	soft1+1, %r1
	jsb	set_vector
	movl	$0x88, %r0		# level 2: the AST request
	movab	ast, %r1
	jsb	set_vector
	movl	$0x40, %r0
	movab	done, %r1
	jsb	set_vector
	movl	$RESULTS+0x10, logp
	clrl	%r10
	try	0x001F8000
	try	0x001F0000|0x00200000
	try	0x03C10000
	try	0x07C00000
	try	0x01000000
	try	0x04010000
	mtpr	$20, $IPL
	try	0x00190000
	mtpr	$31, $IPL
	try	0x83C00020
	mtpr	$1, $SIRR
	mtpr	$0, $IPL		# level 1 comes in: case 9 there
	mtpr	$0x6000, $USP
	mtpr	$3, $ASTLVL
	incl	%r10			# case 10, from user mode
	movab	done, resume
	pushl	$PSL_USER
	pushab	user
	rei

user:	movab	2f, rei_at
	pushl	$0
	pushab	bad
2:	rei

	.align	2
soft1:	try	0x04000000
	rei

	.align	2
ast:	movl	logp, %r4
	movl	$0xA5, (%r4)+
	mfpr	$SISR, (%r4)+
	movpsl	(%r4)+
	movl	%r4, logp
	mtpr	$4, $ASTLVL
	rei

	.align	2
rsvd:	movl	logp, %r4
	movl	%r10, (%r4)+
	clrl	(%r4)
	cmpl	(%sp), rei_at
	bneq	3f
	incl	(%r4)
3:	addl2	$4, %r4
	movl	4(%sp), (%r4)+
	movl	%r4, logp
	incl	*$RESULTS
	addl2	$8, %sp			# the fault's PC and PSL
	jmp	*resume

	.align	2
done:	halt

bad:	movl	$0xBAD, %r11
	halt

	.data
	.align	2
logp:	.long	0
resume:	.long	0
rei_at:	.long	0
