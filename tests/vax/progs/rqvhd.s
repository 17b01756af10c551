# MSCP workout of a disk made by another program (the end-to-end VHD case
# fills LBNs 10-11 with 0x5A before the run). Loaded and started at 0x200,
# memory management off, no interrupts (the port is polled). The Unibus map
# and the port initialisation are those of rqdisk.s.
#
# The program brings unit 0 online, READs LBNs 10-11 (the other program's
# bytes), WRITEs 1024 bytes of 0xA5 at LBN 20 (inside the first 2 MB
# block) and 512 bytes of 0x3C at LBN 8200 (a block nobody allocated yet),
# READs both back and checks them.
#
# Results: the words at physical 0x1000 (table below); R0 = 1 when they all
# match the expected table, else 0; then HALT. A READ that fails ends with
# the controller's drive error status (0x000B) in word 2: the simulator
# stops there with "RQ I/O error", and CONTINUE lets the program record it.
#
#   0 SCC status                     4 WRITE at LBN 20 status
#   1 ONLINE status                  5 WRITE at LBN 8200 status
#   2 READ LBN 10 status             6 READ LBN 20 status, 7 its data (1)
#   3 LBN 10-11 all 0x5A (1)         8 READ LBN 8200 status, 9 its data (1)
#
# A command that gets no response within the poll bound records 0xEEEE.

	IP	= 0x2053F468		# SA at IP + 2
	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	UBOFF	= 0x20000		# physical address of Unibus address 0
	COMM	= 0x1000		# response ring (4), then command ring (4)
	CPKT	= 0x2000		# command packet; text at + 4
	RPKT	= 0x2100		# response packet; text at + 4
	WBUF	= 0x4000		# bytes written
	RBUF	= 0x8000		# bytes read back
	RES	= 0x1000		# results (physical)
	NRES	= 10

	OWN	= 0x80000000
	OP_SCC	= 4
	OP_ONL	= 9
	OP_RD	= 33
	OP_WR	= 34

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$MAPREG, %r0		# Unibus pages 0-255 -> physical 0x20000 + ...
	movl	$0x80000100, %r1
	movl	$256, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$UBOFF, %r3		# clear the mapped area and the results
	movc5	$0, (%r3), $0, $0xC000, (%r3)
	movl	$RES, %r3
	movc5	$0, (%r3), $0, $64, (%r3)

	movl	$IP, %r6		# port initialisation
	movl	$RES, %r8
	movl	$UBOFF+CPKT, %r9
	movl	$UBOFF+RPKT, %r10
	clrl	%r11			# ring index (bytes), the same for both rings
	clrw	(%r6)			# IP write: reset
w1:	bitw	$0x0800, 2(%r6)		# step 1
	beql	w1
	movw	$0x9200, 2(%r6)		# rings of 4 and 4, no interrupts
w2:	bitw	$0x1000, 2(%r6)
	beql	w2
	movw	$COMM, 2(%r6)		# communications area, low word
w3:	bitw	$0x2000, 2(%r6)
	beql	w3
	clrw	2(%r6)			# high word; no purge/poll test
w4:	bitw	$0x4000, 2(%r6)
	beql	w4
	movw	$1, 2(%r6)		# GO
w5:	tstw	2(%r6)
	bneq	w5

	movl	$OP_SCC, %r1		# 0: SCC, host timeout 0
	jsb	newcmd
	jsb	docmd

	movl	$OP_ONL, %r1		# 1: ONLINE unit 0
	jsb	newcmd
	jsb	docmd

	movl	$OP_RD, %r1		# 2: READ LBNs 10-11
	jsb	newcmd
	movl	$1024, %r2
	movl	$RBUF, %r3
	movl	$10, %r4
	jsb	xfer
	jsb	docmd
	movl	$UBOFF+RBUF, %r3	# 3: all 0x5A
	movl	$1024, %r2
	movb	$0x5A, %r4
	jsb	filled

	movl	$UBOFF+WBUF, %r3	# 4: WRITE 1024 x 0xA5 at LBN 20
	movc5	$0, (%r3), $0xA5, $1024, (%r3)
	movl	$OP_WR, %r1
	jsb	newcmd
	movl	$1024, %r2
	movl	$WBUF, %r3
	movl	$20, %r4
	jsb	xfer
	jsb	docmd

	movl	$UBOFF+WBUF, %r3	# 5: WRITE 512 x 0x3C at LBN 8200
	movc5	$0, (%r3), $0x3C, $512, (%r3)
	movl	$OP_WR, %r1
	jsb	newcmd
	movl	$512, %r2
	movl	$WBUF, %r3
	movl	$8200, %r4
	jsb	xfer
	jsb	docmd

	movl	$OP_RD, %r1		# 6, 7: READ LBN 20 back
	jsb	newcmd
	movl	$1024, %r2
	movl	$RBUF, %r3
	movl	$20, %r4
	jsb	xfer
	jsb	docmd
	movl	$UBOFF+RBUF, %r3
	movl	$1024, %r2
	movb	$0xA5, %r4
	jsb	filled

	movl	$OP_RD, %r1		# 8, 9: READ LBN 8200 back
	jsb	newcmd
	movl	$512, %r2
	movl	$RBUF, %r3
	movl	$8200, %r4
	jsb	xfer
	jsb	docmd
	movl	$UBOFF+RBUF, %r3
	movl	$512, %r2
	movb	$0x3C, %r4
	jsb	filled

	movl	$RES, %r3		# R0 = 1 when every result is as expected
	movab	expect, %r4
	cmpc3	$2*NRES, (%r3), (%r4)
	beql	4f
	clrl	%r0
	halt
4:	movl	$1, %r0
	halt

# A new command packet for unit 0: opcode r1; length 60, connection 0.
newcmd:	pushl	%r1
	movc5	$0, (%r9), $0, $64, (%r9)
	movw	$60, (%r9)
	movl	(%sp)+, %r1
	movw	%r1, 12(%r9)		# word 6: opcode
	rsb

# Transfer fields: r2 bytes, buffer r3, LBN r4.
xfer:	movl	%r2, 16(%r9)		# words 8-9
	movl	%r3, 20(%r9)		# words 10-11
	movl	%r4, 32(%r9)		# words 16-17
	rsb

# Hands the command to the port, waits for its response, records the status.
docmd:	movl	$UBOFF+COMM, %r3	# offer the response slot
	addl2	%r11, %r3
	movl	$OWN+RPKT+4, (%r3)
	movl	$UBOFF+COMM+16, %r4	# give the command
	addl2	%r11, %r4
	movl	$OWN+CPKT+4, (%r4)
	tstw	(%r6)			# IP read: poll
	movl	$3000000, %r5
1:	tstl	(%r3)			# OWN still set: not answered yet
	bgeq	2f
	sobgtr	%r5, 1b
	movw	$0xEEEE, (%r8)+
	rsb
2:	addl2	$4, %r11
	bicl2	$~0xC, %r11
	movw	14(%r10), (%r8)+	# word 7: status
	rsb

# Records 1 when the r2 bytes at r3 all equal the byte r4, else 0.
filled:	skpc	%r4, %r2, (%r3)
	beql	1f
	clrw	(%r8)+
	rsb
1:	movw	$1, (%r8)+
	rsb

expect:	.word	0, 0, 0, 1, 0, 0, 0, 1, 0, 1
