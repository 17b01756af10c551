# A user-mode process asks the kernel for service with CHMK and gets its
# answer back; CHME runs a service in executive mode, CHMU from user mode
# stays in user mode, and a privileged instruction in user mode faults.
# Memory management is on. Each change-mode handler logs five longwords at
# RESULTS+0x10 on: the code it was given, its own PSL, its SP, and the PC
# and PSL it will return to. RESULTS+0 gets the kernel's answer (15),
# RESULTS+4 the faulting PC and RESULTS+8 its PSL.
	.include "mmsetup.inc"

	.set	USTK, 0x6000
	.set	ESTK, 0x6800

	.macro	record
	movpsl	%r3			# before anything changes the codes
	movl	logp, %r4
	movl	(%sp)+, %r1		# the code
	movl	%r1, (%r4)+
	movl	%r3, (%r4)+
	movl	%sp, (%r4)+		# the saved PC and PSL are on top
	movl	(%sp), (%r4)+
	movl	4(%sp), (%r4)+
	movl	%r4, logp
	.endm

main:	movl	$0x40, %r0
	movab	kernel_srv, %r1
	jsb	set_vector
	movl	$0x44, %r0
	movab	exec_srv, %r1
	jsb	set_vector
	movl	$0x4C, %r0
	movab	user_srv, %r1
	jsb	set_vector
	movl	$0x10, %r0
	movab	privileged, %r1
	jsb	set_vector
	movl	$RESULTS+0x10, logp
	mtpr	$USTK, $USP
	mtpr	$ESTK, $ESP
	mtpr	$1, $MAPEN
	pushl	$PSL_USER
	pushab	user
	rei

user:	movl	$5, %r0
	chmk	$1			# service 1: R0 times 3
	movl	%r0, *$RESULTS
	chmk	$-2			# the code arrives sign-extended
	chme	$7
	chmu	$0x8001
	mtpr	$0, $IPL		# privileged: the kernel skips it
	chmk	$0			# done

	.align	2
kernel_srv:
	record
	tstl	%r1
	beql	1f
	cmpl	%r1, $1
	bneq	2f
	mull2	$3, %r0
2:	rei
1:	halt

	.align	2
exec_srv:
	record
	rei

	.align	2
user_srv:
	record
	rei

	.align	2
privileged:				# PC and PSL of the MTPR, which is skipped
	movl	(%sp), *$RESULTS+4
	movl	4(%sp), *$RESULTS+8
	addl2	$3, (%sp)
	rei

	.data
	.align	2
logp:	.long	0
