# The console terminal and the interval timer under interrupts, loaded and
# started at 0x200. "hello" and a line end go out through console-output
# interrupts (each one writes the next character); every typed character
# comes in through a console-input interrupt and is echoed back; the
# interval timer interrupts 100 times a second and each tick is counted.
# Typing "q" (echoed too) halts the program. Results:
#   0x4000 timer ticks taken   0x4004 "q" seen   0x4008 characters echoed
#   0x400C next character of the greeting
	.text
	.globl	_start
_start:	movl	$0x7000, %sp			# interrupt stack
	mtpr	$0x6000, $0			# KSP
	mtpr	$0x8000, $17			# SCBB
	movab	tmr_h, %r0
	bisl3	$1, %r0, *$0x80C0		# interval timer, on the interrupt stack
	movab	tti_h, %r0
	bisl3	$1, %r0, *$0x80F8		# console input
	movab	tto_h, %r0
	bisl3	$1, %r0, *$0x80FC		# console output
	clrl	*$0x4000
	clrl	*$0x4004
	clrl	*$0x4008
	movab	hello, *$0x400C
	mtpr	$-10000, $25			# NICR: 10 ms
	mtpr	$0x51, $24			# ICCS: RUN, XFR, IE
	mtpr	$0x40, $32			# RXCS: IE
	mtpr	$0x40, $34			# TXCS: IE (DONE is set: at once)
	pushl	$0				# kernel mode, IPL 0, on the kernel stack
	pushab	wait
	rei
wait:	tstl	*$0x4004
	beql	wait
	mtpr	$0x1F, $18
	mtpr	$0, $24				# stop the timer
done:	mfpr	$34, %r1			# let the echo of "q" finish
	bitl	$0x80, %r1
	beql	done
	halt

	.align	2				# SCB vectors hold longword addresses
tmr_h:	incl	*$0x4000
	mtpr	$0xC1, $24			# acknowledge: DON, IE, RUN
	rei

	.align	2
tto_h:	movq	%r0, -(%sp)
	movl	*$0x400C, %r0
	movzbl	(%r0)+, %r1
	beql	1f
	movl	%r0, *$0x400C
	mtpr	%r1, $35			# TXDB
	brb	2f
1:	mtpr	$0, $34				# greeting sent: no more output interrupts
2:	movq	(%sp)+, %r0
	rei

	.align	2
tti_h:	movq	%r0, -(%sp)
	mfpr	$33, %r0			# RXDB
	cmpb	%r0, $0x71			# "q"
	bneq	1f
	movl	$1, *$0x4004
1:	mfpr	$34, %r1			# wait for the output side
	bitl	$0x80, %r1
	beql	1b
	mtpr	%r0, $35
	incl	*$0x4008
	movq	(%sp)+, %r0
	rei

hello:	.asciz	"hello\r\n"
