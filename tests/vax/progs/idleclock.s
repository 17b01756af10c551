# An idle guest for the benchmark, loaded and started at 0x200: the
# interval timer at 100 ticks a second (NICR = -10000), counted by its
# interrupt handler, and a wait loop that is a branch to itself at IPL 0,
# which idles the host. The handler halts at the 500th tick (the benchmark
# then measures from CONTINUE) and at the 3500th. Result:
#   0x4000 timer ticks taken
	.text
	.globl	_start
_start:	movl	$0x7000, %sp			# interrupt stack
	mtpr	$0x6000, $0			# KSP
	mtpr	$0x8000, $17			# SCBB
	movab	tmr_h, %r0
	bisl3	$1, %r0, *$0x80C0		# interval timer, on the interrupt stack
	clrl	*$0x4000
	mtpr	$-10000, $25			# NICR: 10 ms
	mtpr	$0x51, $24			# ICCS: RUN, XFR, IE
	pushl	$0				# kernel mode, IPL 0, on the kernel stack
	pushab	wait
	rei
wait:	brb	wait

	.align	2				# SCB vectors hold longword addresses
tmr_h:	incl	*$0x4000
	cmpl	*$0x4000, $500
	beql	1f
	cmpl	*$0x4000, $3500
	bneq	2f
1:	halt
2:	mtpr	$0xC1, $24			# acknowledge: DON, IE, RUN
	rei
