# Translation faults taken and mended: with memory management on, each
# test reference faults (access-control violation or translation not
# valid), the handler logs the SCB offset and both parameters, runs the
# mending routine named by `fixer` and returns with REI, and the reference
# is made again. The results are checked with EXAMINE:
#   RESULTS+0     faults taken (7)
#   RESULTS+4...  per fault: SCB offset, parameter, virtual address
#   RESULTS+0x80  the values read: R2 R3 R4 R5, then the PTEs of the read
#                 page (M clear) and the written page (M set), and R11
#                 (0xDEAD after an unexpected exception)
	.include "mmsetup.inc"

	.set	P1T, 0x10800		# P1 table: VPN 0x1FFF80-0x1FFFFF, system page 0x84
	.set	P1VPN0, 0x1FFF80

main:	movl	$0x24, %r0		# translation not valid
	movab	tnv, %r1
	jsb	set_vector
	movl	$0x20, %r0		# access-control violation
	movab	acv, %r1
	jsb	set_vector
	clrl	*$RESULTS
	movl	$RESULTS+4, logp
	# test pages (physical, before mapping): 0xC000 invalid, 0xC200
	# kernel read-only, 0xC400 invalid; the P1 table's system page invalid
	movl	$PR_UW|0x60, *$P0T+4*0x60
	movl	$PTE_V|PR_KR|0x61, *$P0T+4*0x61
	movl	$PR_UW|0x62, *$P0T+4*0x62
	movl	$PR_KW|0x84, *$SPT+4*0x84
	movl	$PTE_V|PR_UW|0x63, *$P1T+4*(0x1FFFFF-P1VPN0)
	movl	$0x11111111, *$0xC000
	movl	$0x33333333, *$0xC3FC
	movl	$0x44444444, *$0xC400
	movl	$0x77777777, *$0xC7FC
	mtpr	$1, $MAPEN

	movab	fix_valid60, fixer	# 1: invalid page, read
	movl	*$0xC000, %r2
	movab	fix_write61, fixer	# 2: read-only page, written
	movl	$0x5A5A5A5A, *$0xC200
	movab	fix_valid62, fixer	# 3: longword across into an invalid page
	movl	*$0xC3FE, %r3
	movab	fix_p0len, fixer	# 4: beyond P0LR
	movl	*$0x10000, %r4
	movab	fix_p1len, fixer	# 5, 6: below P1LR, then the P1 table's page invalid
	movl	*$0x7FFFFFFC, %r5
	movab	fix_user, fixer		# 7: a kernel page read in user mode (PROBE says so first)
	movl	$0xC200, %r8
	prober	$3, $4, (%r8)
	beql	1f
	movl	$0xBAD, %r11
1:	mtpr	$0x6000, $USP
	pushl	$PSL_USER
	pushab	user
	rei

user:	movl	*$0xC200, %r7		# faults; fix_user grants user read
	chmk	$0

# The user's CHMK comes here (kernel): record and stop.
	.align	2
chmk:	movl	$RESULTS+0x80, %r0
	movl	%r2, (%r0)+
	movl	%r3, (%r0)+
	movl	%r4, (%r0)+
	movl	%r5, (%r0)+
	movl	*$S0+P0T+4*0x60, (%r0)+
	movl	*$S0+P0T+4*0x61, (%r0)+
	movl	%r11, (%r0)+
	movl	%r7, (%r0)+
	halt

	.align	2
acv:	pushl	$0x20
	brb	fault
	.align	2
tnv:	pushl	$0x24
fault:	movl	logp, %r0		# stack: offset, parameter, address, PC, PSL
	movl	(%sp)+, (%r0)+
	movl	(%sp)+, (%r0)+
	movl	(%sp)+, (%r0)+
	movl	%r0, logp
	incl	*$RESULTS
	movl	fixer, %r1
	jsb	(%r1)
	rei

# Mending routines (kernel mode; page tables through system space)
fix_valid60:
	bisl2	$PTE_V, *$S0+P0T+4*0x60
	mtpr	$0xC000, $TBIS
	rsb
fix_write61:
	bicl2	$0x78000000, *$S0+P0T+4*0x61	# kernel read -> kernel write
	bisl2	$PR_KW, *$S0+P0T+4*0x61
	mtpr	$0xC200, $TBIS
	rsb
fix_valid62:
	bisl2	$PTE_V, *$S0+P0T+4*0x62
	mtpr	$0xC400, $TBIS
	rsb
fix_p0len:				# one more P0 page: frame 0x80, the system table
	movl	$PTE_V|PR_UW|0x80, *$S0+P0T+4*P0PAGES
	mtpr	$P0PAGES+1, $P0LR
	rsb
fix_p1len:				# the P1 table, whose page is not valid yet
	mtpr	$S0+P1T-4*P1VPN0, $P1BR
	mtpr	$P1VPN0, $P1LR
	movab	fix_p1table, fixer
	rsb
fix_p1table:
	bisl2	$PTE_V, *$S0+SPT+4*0x84
	mtpr	$S0+P1T, $TBIS
	rsb
fix_user:				# kernel write -> user read, kernel write
	bicl2	$0x78000000, *$S0+P0T+4*0x61
	bisl2	$PR_URKW, *$S0+P0T+4*0x61
	mtpr	$0xC200, $TBIS
	movl	$0x40, %r0		# and CHMK ends the run
	movab	chmk, %r1
	jsb	set_vector
	rsb

	.data
	.align	2
logp:	.long	0
fixer:	.long	0
