# Start-up for fpcalc.c: a stack below the image, cleared .bss, then main
# entered without CALLS (its register mask is skipped; FP marks the frame).
	.section .text.start, "ax"
	.globl	_start
_start:	movab	_start, %sp
	movab	__bss_start, %r0
1:	cmpl	%r0, $__bss_end
	bgequ	2f
	clrb	(%r0)+
	brb	1b
2:	movl	%sp, %fp
	movl	%sp, %ap
	jmp	main+2
