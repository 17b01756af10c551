# The DH11 (VH board 0, CSR 0x2053E140 = Unibus 760500) polled, no
# interrupts, memory management off; loaded and started at 0x200. The
# Unibus map sends Unibus page n to physical page n, so buffer addresses
# are their own Unibus addresses.
#
# The interval timer runs (without interrupts). Lines 0, 1 and 2 get RX_ENA, DTR and RTS; the program waits for carrier
# (LSTAT DCD) on lines 0 and 1, then:
#   1. queues "pio-zero\r\n" on line 0 by FIFODT and starts a DMA of
#      "dma-one\r\n" on line 1, then selects line 2 (IND_ADDR) and collects
#      the eleven transmit actions from CSR into 0x4100 (one word each);
#   2. sets FORCE_XOFF on line 0 (one XOFF goes out), takes 300 characters
#      of line 0 from the FIFO, clears FORCE_XOFF (one XON goes out), and
#      queues "end\r\n" on line 0, waiting for its five actions.
# Results: 0x4000 actions collected in step 1, 0x4004 characters taken
# in step 2, 0x4008 entries of other lines seen in step 2. Then HALT.
	VH	= 0x2053E140
	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x1F, $18			# no interrupts
	mtpr	$-10000, $25			# NICR: the interval timer ticks every 10 ms
	mtpr	$0x11, $24			# ICCS: RUN, transfer (no interrupt), so
						# the clock calibrates and lines are paced
						# in simulated time
	movl	$MAPREG, %r0			# Unibus pages 0-63 -> physical pages 0-63
	movl	$0x80000000, %r1
	movl	$64, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	clrl	*$0x4000
	clrl	*$0x4004
	clrl	*$0x4008
	movl	$VH, %r9
1:	movzwl	2(%r9), %r0			# the self-test entries out of the way
	bbs	$15, %r0, 1b
	clrl	%r1
2:	movw	%r1, (%r9)			# CSR: IND_ADDR
	movw	$0x1204, 8(%r9)			# LNCTRL: RTS, DTR, RX_ENA
	aoblss	$3, %r1, 2b
3:	clrw	(%r9)				# carrier on line 0
	bitw	$0x1000, 6(%r9)
	beql	3b
4:	movw	$1, (%r9)			# and on line 1
	bitw	$0x1000, 6(%r9)
	beql	4b

	clrw	(%r9)				# step 1: PIO on line 0
	moval	piotext, %r2
	movl	$5, %r3
5:	movw	(%r2)+, 6(%r9)			# FIFODT: two characters a word
	sobgtr	%r3, 5b
	movw	$1, (%r9)			# DMA on line 1
	moval	dmatext, %r2
	movw	%r2, 10(%r9)			# TBFAD1
	movw	$9, 14(%r9)			# TBFCNT
	ashl	$-16, %r2, %r3
	bisw3	$0x8080, %r3, 12(%r9)		# TBFAD2: TX_ENA, TX_DMA_START
	movw	$2, (%r9)			# a third line selected meanwhile
	movl	$0x4100, %r6
6:	movzwl	(%r9), %r0			# CSR: TX_ACTION with its line
	bbc	$15, %r0, 6b
	movw	%r0, (%r6)+
	incl	*$0x4000
	cmpl	*$0x4000, $11
	blss	6b

	clrw	(%r9)				# step 2: FORCE_XOFF on line 0
	movw	$0x1224, 8(%r9)
7:	movzwl	2(%r9), %r0			# RBUF
	bbc	$15, %r0, 7b
	bitw	$0x7F00, %r0			# a character of line 0?
	beql	8f
	incl	*$0x4008
	brb	7b
8:	incl	*$0x4004
	cmpl	*$0x4004, $300
	blss	7b
	movw	$0x1204, 8(%r9)			# FORCE_XOFF cleared: XON
	moval	endtext, %r2
	movl	$5, %r3
9:	movb	(%r2)+, 6(%r9)			# FIFODT: a character a byte write
	sobgtr	%r3, 9b
	clrl	%r4
10:	movzwl	(%r9), %r0
	bbc	$15, %r0, 10b
	aoblss	$5, %r4, 10b
	halt

piotext: .ascii	"pio-zero\r\n"
dmatext: .ascii	"dma-one\r\n"
endtext: .ascii	"end\r\n"
