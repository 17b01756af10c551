# DZ line 0 output as fast as the line takes it, for tools/bench, loaded
# and started at 0x200: LPR 9600-8N1 on line 0, the line enabled, then
# "A" to "Z" over and over, each written when TRDY shows the line ready.
# Runs until it is stopped.
	.text
	.globl	_start
_start:	movl	$0x2053E040, %r9
	movw	$0x0010, (%r9)			# CLR
	movw	$0x1E18, 2(%r9)			# LPR: line 0, 9600-8N1, RCVE
	movw	$0x0101, 4(%r9)			# TCR: line 0 enabled, DTR
	movw	$0x0020, (%r9)			# MSE
	movl	$0x41, %r1
1:	tstw	(%r9)				# TRDY is bit 15
	bgeq	1b
	movw	%r1, 6(%r9)			# TDR
	incl	%r1
	cmpl	%r1, $0x5A
	bleq	1b
	movl	$0x41, %r1
	brb	1b
