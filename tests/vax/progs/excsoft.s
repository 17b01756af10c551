# Software interrupts in priority order. At IPL 31 the program requests
# levels 3, 7, 1, 12 and 5 (and SIRR 0, which requests nothing), reads
# SISR, lowers the IPL to 6 (12 and 7 are taken; 7's handler requests 10,
# which interrupts it at once), then to 0 (5, 3, 1). Every handler logs
# its level and its PSL at RESULTS+0x10 on; markers 0x77 (level 7's handler
# after its request) and 0x66 (the program between the two IPL drops) log
# the same way. Level 12 is served on the interrupt stack, the others on
# the kernel stack. RESULTS+0 and +4: SISR before and after.
	.include "mmsetup.inc"

main:	movl	$1, %r2			# vectors 0x84-0xBC to the stubs below
	movab	soft1, %r1
1:	ashl	$2, %r2, %r0
	addl2	$0x80, %r0
	jsb	set_vector
	addl2	$4, %r1
	aobleq	$15, %r2, 1b
	movl	$0x80+4*12, %r0		# level 12 on the interrupt stack
	movab	soft12+1, %r1
	jsb	set_vector
	movl	$RESULTS+0x10, logp
	mtpr	$3, $SIRR
	mtpr	$7, $SIRR
	mtpr	$1, $SIRR
	mtpr	$12, $SIRR
	mtpr	$5, $SIRR
	mtpr	$0, $SIRR
	mfpr	$SISR, *$RESULTS
	mtpr	$6, $IPL
	movl	$0x66, %r1
	movpsl	%r3
	jsb	log
	mtpr	$0, $IPL
	mfpr	$SISR, *$RESULTS+4
	halt

# R1 = what, R3 = PSL
log:	movl	logp, %r4
	movl	%r1, (%r4)+
	movl	%r3, (%r4)+
	movl	%r4, logp
	rsb

	.align	2
	.irp	n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
soft\n:	pushl	$\n
	brb	soft
	.endr

soft:	movpsl	%r3
	movl	(%sp)+, %r1
	jsb	log
	cmpl	%r1, $7
	bneq	2f
	mtpr	$10, $SIRR
	movl	$0x77, %r1
	movpsl	%r3
	jsb	log
2:	rei

	.data
	.align	2
logp:	.long	0
