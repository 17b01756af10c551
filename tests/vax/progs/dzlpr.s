# Writes one line parameter word to DZ controller 0, loaded and started at
# 0x200: the word deposited at 0x4000 goes to LPR (0x2053E042), then the
# program halts. End-to-end cases run it once per configuration.
	.text
	.globl	_start
_start:	movl	$0x2053E040, %r9
	movl	$0x4000, %r8
	movw	(%r8), 2(%r9)
	halt
