# A tape boot program for the built-in bootstrap's end-to-end cases: 1 KB
# linked at 0, written by mktape.py as the first file of a tape, in two
# 512-byte records (then a second file that must not be loaded). The
# bootstrap reads the records of the first file back to back from
# physical 0 and enters at 0 with R0-R5 as BOOT set them and R6 = 0.
#
# It prints the registers it got, checks the pattern of the second record
# (0x200-0x3FF) and that the second file did not follow it to 0x400,
# then prints "boottape: all checks passed" and HALTs; a failure prints
# "boottape: FAILED" and HALTs.
	.text
	.globl	_start
_start:	pushr	$0x7F			# R0-R6 as received
	movab	regs, %r1
	jsb	puts
	movl	$7, %r9
1:	movl	(%sp)+, %r1
	jsb	puthex
	movab	space, %r1
	decl	%r9
	beql	2f
	jsb	puts
	brb	1b
2:	movab	crlf, %r1
	jsb	puts
	movl	$0x200, %r1		# the second record
	clrl	%r2
3:	addl3	$0x7A000000, %r2, %r0
	cmpl	(%r1)+, %r0
	bneq	4f
	aoblss	$128, %r2, 3b
	mcoml	(%r1), %r0		# 0x400: the second file (all ones)
	beql	4f			# stayed on the tape
	movab	passed, %r1
	jsb	puts
	halt
4:	movab	failed, %r1
	jsb	puts
	halt

puts:	movzbl	(%r1)+, %r0
	beql	2f
1:	mfpr	$34, %r2
	bbc	$7, %r2, 1b
	mtpr	%r0, $35
	brb	puts
2:	mfpr	$34, %r2		# the last character is out before the return,
	bbc	$7, %r2, 2b		# so a HALT right after loses none of it
	rsb

puthex:	movl	$28, %r3
1:	extzv	%r3, $4, %r1, %r0
	movab	hexdig, %r2
	movzbl	(%r2)[%r0], %r0
2:	mfpr	$34, %r2
	bbc	$7, %r2, 2b
	mtpr	%r0, $35
	subl2	$4, %r3
	bgeq	1b
	rsb

regs:	.asciz	"boottape: R0-R6 = "
space:	.asciz	" "
crlf:	.asciz	"\r\n"
passed:	.asciz	"boottape: all checks passed\r\n"
failed:	.asciz	"boottape: FAILED\r\n"
hexdig:	.ascii	"0123456789ABCDEF"

	.org	0x200			# the second record
	n = 0
	.rept	128
	.long	0x7A000000 + n
	n = n + 1
	.endr
