# MSCP disk workout for the RQ controller (IP at Unibus 0772150, physical
# 0x2053F468; SA follows). Loaded and started at 0x200, memory management
# off, no interrupts (the port is polled).
#
# The Unibus map sends Unibus page n to physical 0x20000 + 512 n, so every
# ring, packet and buffer below is a Unibus address that the adapter maps.
# The program runs the port's four-step initialisation (rings of four
# descriptors each), then SET CONTROLLER CHARACTERISTICS (host timeout off),
# ONLINE of unit 0, WRITE of 1024 bytes at LBN 10, READ of them back,
# COMPARE, COMPARE after changing byte 100 (one mismatch), READ to an odd
# address, ONLINE and WRITE of unit 1 (the case sets it LOCKED), and a READ
# into a buffer described by a page table (bit 31 of the buffer address).
#
# Results: the words at physical 0x1000 (table below); R0 = 1 when they all
# match the expected table, else 0; then HALT.
#
#   0 SA after step 3 (0x4063: UDA50)   7 COMPARE with one byte changed (7)
#   1 SCC status                         8 its bytes done (100 = 0x64)
#   2 ONLINE unit 0 status               9 READ to an odd address (0x29)
#   3 WRITE status                      10 ONLINE unit 1 status
#   4 READ status                       11 WRITE to the locked unit 1 (0x2006)
#   5 READ data = written data (1)      12 mapped READ status
#   6 COMPARE status                    13 mapped READ data = written data (1)
#
# A command that gets no response within the poll bound records 0xEEEE.

	IP	= 0x2053F468		# SA at IP + 2
	MAPREG	= 0x20008800		# Unibus map of the adapter (BI node 4)
	UBOFF	= 0x20000		# physical address of Unibus address 0
	COMM	= 0x1000		# response ring (4), then command ring (4)
	CPKT	= 0x2000		# command packet; text at + 4
	RPKT	= 0x2100		# response packet; text at + 4
	WBUF	= 0x4000		# 1024 bytes written
	RBUF	= 0x8000		# 1024 bytes read back
	MBUF0	= 0xA000		# the two pages of the mapped buffer
	MBUF1	= 0xB000
	PTAB	= 0x1800		# its page table (physical)
	RES	= 0x1000		# results (physical)
	NRES	= 14

	OWN	= 0x80000000
	OP_SCC	= 4
	OP_ONL	= 9
	OP_CMP	= 32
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
	movl	$UBOFF+WBUF, %r1	# the data: byte i = 7 i + 3
	clrl	%r2
2:	mulb3	$7, %r2, %r0
	addb3	$3, %r0, (%r1)+
	aoblss	$1024, %r2, 2b
	movl	$PTAB, %r0		# page table: buffer pages 0, 1 -> MBUF0, MBUF1
	movl	$OWN+(MBUF0/512), (%r0)+
	movl	$OWN+(MBUF1/512), (%r0)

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
	movw	2(%r6), (%r8)+		# 0: step-4 SA
	movw	$1, 2(%r6)		# GO
w5:	tstw	2(%r6)
	bneq	w5

	movl	$OP_SCC, %r1		# 1: SCC, host timeout 0
	clrl	%r2
	jsb	newcmd
	jsb	docmd

	movl	$OP_ONL, %r1		# 2: ONLINE unit 0
	clrl	%r2
	jsb	newcmd
	jsb	docmd

	movl	$OP_WR, %r1		# 3: WRITE 1024 bytes at LBN 10
	clrl	%r2
	jsb	newcmd
	movl	$WBUF, %r3
	jsb	xfer
	jsb	docmd

	movl	$OP_RD, %r1		# 4: READ them back
	clrl	%r2
	jsb	newcmd
	movl	$RBUF, %r3
	jsb	xfer
	jsb	docmd
	movl	$UBOFF+RBUF, %r3	# 5: the data
	jsb	same

	movl	$OP_CMP, %r1		# 6: COMPARE
	clrl	%r2
	jsb	newcmd
	movl	$WBUF, %r3
	jsb	xfer
	jsb	docmd

	movl	$UBOFF+WBUF+100, %r7	# 7, 8: COMPARE against one changed byte
	xorb2	$0x5A, (%r7)
	movl	$OP_CMP, %r1
	clrl	%r2
	jsb	newcmd
	movl	$WBUF, %r3
	jsb	xfer
	jsb	docmd
	movw	16(%r10), (%r8)+	# bytes done (word 8)
	xorb2	$0x5A, (%r7)

	movl	$OP_RD, %r1		# 9: READ to an odd address
	clrl	%r2
	jsb	newcmd
	movl	$RBUF+1, %r3
	jsb	xfer
	jsb	docmd

	movl	$OP_ONL, %r1		# 10: ONLINE unit 1
	movl	$1, %r2
	jsb	newcmd
	jsb	docmd

	movl	$OP_WR, %r1		# 11: WRITE to unit 1 (locked)
	movl	$1, %r2
	jsb	newcmd
	movl	$WBUF, %r3
	jsb	xfer
	jsb	docmd

	movl	$OP_RD, %r1		# 12: READ into the mapped buffer
	clrl	%r2
	jsb	newcmd
	movl	$OWN, %r3		# buffer address 0 through the page table
	jsb	xfer
	movl	$PTAB, 24(%r9)		# map base (words 12-13)
	jsb	docmd
	movl	$UBOFF+MBUF0, %r3	# 13: both pages hold the data
	movl	$UBOFF+WBUF, %r4
	cmpc3	$512, (%r3), (%r4)
	bneq	3f
	movl	$UBOFF+MBUF1, %r3
	movl	$UBOFF+WBUF+512, %r4
	cmpc3	$512, (%r3), (%r4)
3:	jsb	flag

	movl	$RES, %r3		# R0 = 1 when every result is as expected
	movab	expect, %r4
	cmpc3	$2*NRES, (%r3), (%r4)
	beql	4f
	clrl	%r0
	halt
4:	movl	$1, %r0
	halt

# A new command packet: opcode r1, unit r2; length 60, connection 0.
newcmd:	pushl	%r2
	pushl	%r1
	movc5	$0, (%r9), $0, $64, (%r9)
	movw	$60, (%r9)
	movl	(%sp)+, %r1
	movw	%r1, 12(%r9)		# word 6: opcode
	movl	(%sp)+, %r2
	movw	%r2, 8(%r9)		# word 4: unit
	rsb

# Transfer fields: 1024 bytes, buffer r3, LBN 10.
xfer:	movl	$1024, 16(%r9)		# words 8-9
	movl	%r3, 20(%r9)		# words 10-11
	movl	$10, 32(%r9)		# words 16-17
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

# Records 1 when the 1024 bytes at r3 equal the written data, else 0.
same:	movl	$UBOFF+WBUF, %r4
	cmpc3	$1024, (%r3), (%r4)
flag:	beql	1f
	clrw	(%r8)+
	rsb
1:	movw	$1, (%r8)+
	rsb

expect:	.word	0x4063, 0, 0, 0, 0, 1, 0, 7, 100, 0x29, 0, 0x2006, 0, 1
