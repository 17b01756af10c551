# BI node scan for the board tests, loaded and started at 0x200. Reads the
# device-type register of all sixteen BI node windows; an absent node is a
# machine check through SCB offset 0x04, whose handler records the first
# frame, clears the machine check with MTPR #0, #38 (unless the test set
# the word at 0x4058) and resumes after the access. Also reads the system
# identification register and makes two bad Unibus accesses. Results:
#   0x4004 machine checks taken         0x4010-0x403B first frame, PC, PSL
#   0x4040 mask of the nodes answering  0x4044 system identification (IPR 62)
#   0x4048 longword read of the window  0x404C word read of an empty address
#   0x4054 address of the probing read  0x4060 + 4n device type of node n
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x8000, $17			# SCBB
	movab	mchk, %r0
	bisl3	$1, %r0, *$0x8004		# machine check, interrupt stack
	movab	probe, *$0x4054
	clrl	%r1				# node
	clrl	%r3				# nodes answering
scan:	ashl	$13, %r1, %r2
	addl2	$0x20000000, %r2
	movl	$1, %r4
	movab	after, *$0x4050			# where the handler resumes
probe:	movl	(%r2), %r5
after:	tstl	%r4
	beql	skip
	ashl	%r1, $1, %r6
	bisl2	%r6, %r3
	ashl	$2, %r1, %r6
	movl	%r5, 0x4060(%r6)
skip:	aoblss	$16, %r1, scan
	movl	%r3, *$0x4040
	mfpr	$62, *$0x4044
	movl	$-1, %r7
	movl	*$0x2053E040, %r7		# longwords are not Unibus accesses
	movl	%r7, *$0x4048
	movl	$-1, %r7
	movl	$0x2053E000, %r9
	movzwl	(%r9), %r7			# nothing answers there
	movl	%r7, *$0x404C
	halt

mchk:	incl	*$0x4004
	cmpl	*$0x4004, $1
	bneq	1f
	moval	(%sp), %r6			# the first frame, its PC and PSL
	movl	$0x4010, %r7
	movl	$11, %r8
2:	movl	(%r6)+, (%r7)+
	sobgtr	%r8, 2b
1:	tstl	*$0x4058
	bneq	3f
	mtpr	$0, $38				# machine check handled
3:	clrl	%r4
	addl2	(%sp)+, %sp			# drop the frame
	movl	*$0x4050, (%sp)
	rei
