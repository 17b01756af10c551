# The interval timer as a clock, loaded and started at 0x200: a "+" on the
# console as the timer starts, then 100 ticks a second (NICR = -10000),
# counted by the interrupt handler, which prints a "." every 100 ticks,
# that is once a second of host time. The program halts after the ninth
# dot. Results:
#   0x4000 timer ticks taken   0x4008 dots printed
	.text
	.globl	_start
_start:	movl	$0x7000, %sp			# interrupt stack
	mtpr	$0x6000, $0			# KSP
	mtpr	$0x8000, $17			# SCBB
	movab	tmr_h, %r0
	bisl3	$1, %r0, *$0x80C0		# interval timer, on the interrupt stack
	clrl	*$0x4000
	movl	$100, *$0x4004			# ticks to the next dot
	clrl	*$0x4008
	mtpr	$0x2B, $35			# "+" (TXCS<DONE> is set after reset)
	mtpr	$-10000, $25			# NICR: 10 ms
	mtpr	$0x51, $24			# ICCS: RUN, XFR, IE
	pushl	$0				# kernel mode, IPL 0, on the kernel stack
	pushab	wait
	rei
wait:	cmpl	*$0x4008, $9
	blss	wait
	mtpr	$0x1F, $18
	mtpr	$0, $24				# stop the timer
done:	mfpr	$34, %r1			# let the last dot finish
	bitl	$0x80, %r1
	beql	done
	halt

	.align	2				# SCB vectors hold longword addresses
tmr_h:	movl	%r1, -(%sp)
	incl	*$0x4000
	decl	*$0x4004
	bgtr	2f
	movl	$100, *$0x4004
1:	mfpr	$34, %r1			# TXCS DONE
	bitl	$0x80, %r1
	beql	1b
	mtpr	$0x2E, $35			# "."
	incl	*$0x4008
2:	mtpr	$0xC1, $24			# acknowledge: DON, IE, RUN
	movl	(%sp)+, %r1
	rei
