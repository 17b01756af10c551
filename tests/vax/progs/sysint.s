# Unibus interrupt for the board tests, loaded and started at 0x200. The
# test's Unibus device has its CSR at 0x2053E100 and vector 0x1A0 at BR5.
# The program sets the adapter's vector offset to 0x200, asks the device
# to interrupt (CSR bit 6), and lowers the IPL; the handler is reached
# through SCB offset 0x200 | 0x1A0. Results:
#   0x4000 interrupts taken   0x4008 IPL in the handler
#   0x400C PSL interrupted    0x4010 PC interrupted    0x4014 where it resumed
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x8000, $17			# SCBB
	movab	intr, %r0
	bisl3	$1, %r0, *$0x83A0		# Unibus vector 0x1A0 + VO 0x200
	movl	$0x200, *$0x20008724		# VO: node 4, register 457
	movl	$0x2053E100, %r9		# the device's CSR
	movw	$0x40, (%r9)			# the device requests
	mtpr	$0x14, $18			# IPL 20: BR5 is above it
back:	movab	back, *$0x4014
	mtpr	$0x1F, $18
	halt

intr:	incl	*$0x4000
	mfpr	$18, *$0x4008
	movl	(%sp), *$0x4010
	movl	4(%sp), *$0x400C
	clrw	(%r9)				# the device withdraws
	rei
