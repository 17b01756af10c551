# Start-up that turns memory management on before a program: loaded at
# 0x30000 and entered there, it maps system pages 0-0x1FF (0x0-0x3FFFF)
# and P0 pages 0-0x8FF (0x0-0x11FFFF: the compiled C programs' stack, their
# output area at 0x100000 and a parameter at 0x110000) each onto the frame
# of the same number, enables memory management and jumps to the program
# at virtual (and physical) 0x200. Linked for 0x30000 by mmbuild.sh.
	.set	SPT, 0x32000
	.set	P0T, 0x32800
	.set	SYSPAGES, 0x200
	.set	P0PAGES, 0x900
	.set	S0, 0x80000000
	.set	PTE_V, 0x80000000
	.set	PR_KW, 0x10000000
	.set	PR_UW, 0x20000000
	.set	P0BR, 8
	.set	P0LR, 9
	.set	P1LR, 11
	.set	SBR, 12
	.set	SLR, 13
	.set	MAPEN, 56

	.text
	.globl	_start
_start:	movl	$SPT, %r0
	clrl	%r1
1:	bisl3	$PTE_V|PR_KW, %r1, (%r0)+
	aoblss	$SYSPAGES, %r1, 1b
	movl	$P0T, %r0
	clrl	%r1
2:	bisl3	$PTE_V|PR_UW, %r1, (%r0)+
	aoblss	$P0PAGES, %r1, 2b
	mtpr	$SPT, $SBR
	mtpr	$SYSPAGES, $SLR
	mtpr	$S0+P0T, $P0BR
	mtpr	$P0PAGES, $P0LR
	mtpr	$0x200000, $P1LR
	mtpr	$1, $MAPEN
	movl	$0x200, %r0
	jmp	(%r0)
