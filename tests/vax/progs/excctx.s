# Two user processes share the processor: each counts in a data page at
# virtual 0x6000 that its own P0 table maps to its own frame (0xE000 for
# A, 0xE200 for B), adds 3 to R5 and yields with CHMK; the kernel saves
# the process with SVPCTX, loads the other with LDPCTX and returns into it
# with REI. After six yields the kernel halts. Results: RESULTS+0 the
# yields, RESULTS+4 the PCBB of each yield in turn (A, B, A, ...), the two
# PCBs at 0xA000 (A) and 0xA100 (B), the counters in the two frames.
	.include "mmsetup.inc"

	.set	PCB_A, 0xA000
	.set	PCB_B, 0xA100
	.set	P0T_B, 0x10600		# B's P0 table: the common one, page 0x30 -> frame 0x71

main:	movl	$0x40, %r0
	movab	yield, %r1
	jsb	set_vector
	# B's table: a copy of the common one with its own data page
	movl	$P0T, %r0
	movl	$P0T_B, %r1
	clrl	%r2
1:	movl	(%r0)+, (%r1)+
	aoblss	$P0PAGES, %r2, 1b
	movl	$PTE_V|PR_UW|0x70, *$P0T+4*0x30
	movl	$PTE_V|PR_UW|0x71, *$P0T_B+4*0x30
	# the two PCBs
	movl	$PCB_A, %r0
	movl	$0x6C00, %r1		# kernel stack
	movl	$0x5800, %r2		# user stack
	movl	$S0+P0T, %r3
	clrl	%r4
	jsb	pcb
	movl	$PCB_B, %r0
	movl	$0x7000, %r1
	movl	$0x5C00, %r2
	movl	$S0+P0T_B, %r3
	movl	$1000, %r4
	jsb	pcb
	clrl	*$RESULTS
	movl	$RESULTS+4, logp
	mtpr	$1, $MAPEN
	mtpr	$PCB_A, $PCBB
	ldpctx
	rei

# PCB at R0: KSP R1, USP R2, P0BR R3, R5 := R4; PC proc, user PSL,
# P0LR with ASTLVL 4, P1 space empty.
pcb:	movl	%r1, (%r0)
	clrl	4(%r0)
	clrl	8(%r0)
	movl	%r2, 12(%r0)
	movl	$4, %r5
2:	clrl	(%r0)[%r5]		# R0-R13: longwords 4 to 17
	aobleq	$17, %r5, 2b
	movl	%r4, 36(%r0)		# R5
	movab	proc, 72(%r0)
	movl	$PSL_USER, 76(%r0)
	movl	%r3, 80(%r0)
	movl	$0x04000000+P0PAGES, 84(%r0)
	clrl	88(%r0)
	movl	$0x200000, 92(%r0)
	rsb

proc:	incl	*$0x6000
	addl2	$3, %r5
	chmk	$1
	brb	proc

	.align	2
yield:	addl2	$4, %sp			# the code
	svpctx				# now on the interrupt stack
	mfpr	$PCBB, %r0
	movl	logp, %r1
	movl	%r0, (%r1)+
	movl	%r1, logp
	incl	*$RESULTS
	cmpl	*$RESULTS, $6
	bgeq	3f
	cmpl	%r0, $PCB_A
	beql	4f
	mtpr	$PCB_A, $PCBB
	brb	5f
4:	mtpr	$PCB_B, $PCBB
5:	ldpctx
	rei
3:	halt

	.data
	.align	2
logp:	.long	0
