# Start-up for the compiled C programs: the stack below 1 MB, .bss cleared,
# the output area emptied, then main(); its result stays in R0 at the HALT.
#
# Memory: the image from 0x200; the stack grows down from 0x100000; the
# output area at 0x100000 is a longword byte count followed by the text
# (read back from memory by the tests; see rt.c), which also goes out on
# the console terminal.
	.section .text.start, "ax"
	.globl	_start
_start:	movl	$0x100000, %sp
	clrl	*$0x100000		# nothing written yet
	moval	__bss_start, %r0
1:	cmpl	%r0, $__bss_end
	bgequ	2f
	clrl	(%r0)+
	brb	1b
2:	calls	$0, main
	halt
