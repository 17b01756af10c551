# Writes one line parameter word to line 0 of DH11 board 0, loaded and
# started at 0x200: CSR (0x2053E140) selects line 0, the word deposited at
# 0x4000 goes to LPR (0x2053E144), then the program halts. End-to-end cases
# run it once per configuration.
	.text
	.globl	_start
_start:	movl	$0x2053E140, %r9
	clrw	(%r9)
	movl	$0x4000, %r8
	movw	(%r8), 4(%r9)
	halt
