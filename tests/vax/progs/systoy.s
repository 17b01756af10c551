# The time-of-year register and the watch chip, loaded and started at
# 0x200. Results:
#   0x4000 MFPR TODR
#   0x4010 + 4n byte read of watch chip register n (0-15)
#   0x4050 word read of YEAR; 0x4054 byte read of YEAR 32 bytes higher
#   0x4060-0x406C CSRA-CSRD after a write of 0xFF to each
#   0x4070 MFPR TODR after MTPR #0 to it
	.text
	.globl	_start
_start:	mfpr	$27, *$0x4000
	movl	$0x200B8000, %r1
	movl	$0x4010, %r2
	clrl	%r3
1:	movzbl	(%r1)[%r3], (%r2)+		# byte n x 2: the register's byte
	incl	%r3
	movzbl	(%r1)[%r3], %r0			# the odd byte between
	aoblss	$32, %r3, 1b
	movzwl	0x12(%r1), *$0x4050
	movzbl	0x32(%r1), *$0x4054
	movb	$0xFF, 0x14(%r1)
	movb	$0xFF, 0x16(%r1)
	movb	$0xFF, 0x18(%r1)
	movb	$0xFF, 0x1A(%r1)
	movzbl	0x14(%r1), *$0x4060
	movzbl	0x16(%r1), *$0x4064
	movzbl	0x18(%r1), *$0x4068
	movzbl	0x1A(%r1), *$0x406C
	mtpr	$0, $27
	mfpr	$27, *$0x4070
	halt
