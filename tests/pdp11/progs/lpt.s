# Prints "HELLO", CR, LF on the line printer (CSR at Unibus 0777514,
# physical 0x2053FF4C), waiting for DONE before each character, then halts.
# Loaded and started at 0x200. R2 counts the characters written. (The I/O
# page is reached through R3: the assembler gives an absolute operand of a
# word instruction a word-sized address.)
	.text
	.globl	_start
_start:	movab	text, %r1
	movl	$0x2053FF4C, %r3		# CSR; the data buffer follows
	clrl	%r2
next:	movzbl	(%r1)+, %r0
	beql	fin
wait:	bitw	$0x80, (%r3)			# DONE
	beql	wait
	movw	%r0, 2(%r3)
	incl	%r2
	brb	next
fin:	bitw	$0x80, (%r3)			# the last character printed
	beql	fin
	halt
text:	.asciz	"HELLO\r\n"
