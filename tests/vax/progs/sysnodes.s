# BI window registers of nodes 0-3, loaded and started at 0x200. For each
# node reads a table of register indexes, writes every register once, reads
# the table again, then writes BICSR with 0 and BIECR's write-one-to-clear
# bits and reads a third time. A refused read is a machine check through
# SCB offset 0x04, whose handler clears it with MTPR #0, #38 and resumes
# after the access with the result 0xEEEEEEEE. Results:
#   0x4004 machine checks taken
#   0x5000 + 0x100 x node: three passes of 12 longwords, the registers
#          0, 1, 2, 3, 4, 5, 6, 8, 9, 64, 65, 0x7FF
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x8000, $17			# SCBB
	movab	mchk, %r0
	bisl3	$1, %r0, *$0x8004		# machine check, interrupt stack
	clrl	*$0x4004
	clrl	%r1				# node
node:	ashl	$13, %r1, %r2
	addl2	$0x20000000, %r2		# the node's window
	ashl	$8, %r1, %r10
	addl2	$0x5000, %r10			# its results
	jsb	readall
	movl	$-1, 4(%r2)			# BICSR
	movl	$-1, 8(%r2)			# BIBER
	movl	$-1, 12(%r2)			# BIECR
	movl	$0x12345678, 16(%r2)		# BIDEST
	movl	$-1, (%r2)			# device type
	movl	$-1, 20(%r2)
	movl	$-1, 24(%r2)
	movl	$-1, 32(%r2)
	movl	$-1, 36(%r2)
	movl	$-1, 256(%r2)			# CSR1
	movl	$-1, 260(%r2)			# CSR2
	movl	$-1, 0x1FFC(%r2)
	jsb	readall
	clrl	4(%r2)
	movl	$0x01A00000, 12(%r2)		# bits 21, 23, 24: cleared by ones
	jsb	readall
	incl	%r1
	cmpl	%r1, $4
	bgeq	4f
	jmp	node				# too far for a branch
4:	halt

readall: moval	table, %r6
1:	movl	(%r6)+, %r7
	blss	3f
	movl	$1, %r4
	movab	after, *$0x4050			# where the handler resumes
	movl	(%r2)[%r7], %r5
after:	tstl	%r4
	bneq	2f
	movl	$0xEEEEEEEE, %r5
2:	movl	%r5, (%r10)+
	brb	1b
3:	rsb

table:	.long	0, 1, 2, 3, 4, 5, 6, 8, 9, 64, 65, 0x7FF, -1

	.align	2
mchk:	incl	*$0x4004
	mtpr	$0, $38				# machine check handled
	clrl	%r4
	addl2	(%sp)+, %sp			# drop the frame
	movl	*$0x4050, (%sp)
	rei
