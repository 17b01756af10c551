# A disk boot program for the built-in bootstrap's end-to-end cases: 8 KB
# linked at 0, written as LBNs 0-15 of a raw disk image (bootblk.bin).
# The bootstrap reads LBN 0 to 0-0x1FF and enters it at 0x0C with
# R0-R5 (device code, adapter node, CSR, unit, 0, flags), R6 = its read
# routine (JSB, R8 = LBN, R5 = buffer; R0 bit 0 = success) and a stack.
#
# It prints the registers it got; reads LBNs 1-15 through R6 to 0x200 and
# up (the rest of itself); checks the pattern of 0x1000-0x1FFF; copies
# itself to 0x10000 and runs there; reads LBNs 1-15 again, to 0x20000,
# and compares them with its copy; then prints "bootblk: all checks
# passed" and HALTs. Any failure prints "bootblk: FAILED ..." and HALTs.
	RELOC	= 0x10000
	SECOND	= 0x20000

	.text
	.globl	_start
_start:	.long	0, 0, 0			# 0-0xB: a boot block's header room
entry:	pushr	$0x7F			# R0-R6 as received
	movl	%r6, %r11		# keep the read routine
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

	movl	$0x200, %r7		# LBNs 1-15 to 0x200-0x1FFF
	jsb	readrest
	jmp	second			# now in memory

# readrest: LBNs 1-15 through the bootstrap's routine to R7 and up.
readrest:
	movl	$1, %r8
1:	movl	%r7, %r5
	jsb	(%r11)
	blbc	%r0, 2f
	addl2	$512, %r7
	aoblss	$16, %r8, 1b
	rsb
2:	movab	rdfail, %r1
	brw	fail

fail:	pushl	%r1
	movab	failed, %r1
	jsb	puts
	movl	(%sp)+, %r1
	jsb	puts
	movab	crlf, %r1
	jsb	puts
	halt

# puts: the string at R1 on the console.
puts:	movzbl	(%r1)+, %r0
	beql	2f
1:	mfpr	$34, %r2
	bbc	$7, %r2, 1b
	mtpr	%r0, $35
	brb	puts
2:	mfpr	$34, %r2		# the last character is out before the return,
	bbc	$7, %r2, 2b		# so a HALT right after loses none of it
	rsb

# puthex: R1 as eight hex digits.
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

regs:	.asciz	"bootblk: R0-R6 = "
space:	.asciz	" "
crlf:	.asciz	"\r\n"
failed:	.asciz	"bootblk: FAILED "
rdfail:	.asciz	"read through R6"
hexdig:	.ascii	"0123456789ABCDEF"

	.org	0x200			# LBN 1 and up
second:	movl	$0x1000, %r1		# the pattern that LBNs 8-15 carry
	clrl	%r2
1:	addl3	$0x5A000000, %r2, %r0
	cmpl	(%r1)+, %r0
	bneq	2f
	aoblss	$1024, %r2, 1b
	brb	3f
2:	movab	patfail, %r1
	jmp	fail
3:	clrl	%r1			# move up, and run there
	movl	$RELOC, %r2
	movc3	$0x2000, (%r1), (%r2)
	movab	moved, %r0
	addl2	$RELOC, %r0
	jmp	(%r0)
moved:	movl	$SECOND, %r7		# the routine still works from up here
	jsb	readrest
	movl	$SECOND, %r1
	movl	$RELOC+0x200, %r2
	cmpc3	$0x1E00, (%r1), (%r2)
	beql	4f
	movab	cmpfail, %r1
	jmp	fail
4:	movab	passed, %r1
	jsb	puts
	halt

patfail: .asciz	"pattern at 0x1000"
cmpfail: .asciz	"second read after moving"
passed:	.asciz	"bootblk: all checks passed\r\n"

	.org	0x1000			# the pattern: longword n = 0x5A000000 + n
	n = 0
	.rept	1024
	.long	0x5A000000 + n
	n = n + 1
	.endr
