# Boot program for the board tests, loaded by BOOT at 0x200. It records the
# boot registers R0-R5 and SP at 0x100-0x118 and counts its starts at
# 0x11C. The first start ends in HALT; a later one (after a console-halt
# reboot) branches to itself at IPL 31, which stops the run.
	.text
	.globl	_start
_start:	movl	%r0, *$0x100
	movl	%r1, *$0x104
	movl	%r2, *$0x108
	movl	%r3, *$0x10C
	movl	%r4, *$0x110
	movl	%r5, *$0x114
	movl	%sp, *$0x118
	incl	*$0x11C
	cmpl	*$0x11C, $1
	bneq	again
	halt
again:	brb	again
