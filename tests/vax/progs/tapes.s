# Workout of the two tape controllers: TQ (TMSCP, IP at 0774500) and TS
# (TS11, TSDB at 0772520, TSSR after it). Loaded and started at 0x200,
# memory management off, no interrupts (both are polled). The Unibus map
# sends Unibus page n to physical 0x20000 + 512 n.
#
# TQ: the port's initialisation (rings of four), SET CONTROLLER
# CHARACTERISTICS, ONLINE of unit 0, then WRITE of 80, 512 and 65,535
# bytes, WRITE TAPE MARK, WRITE of 100 bytes, two WRITE TAPE MARKs;
# REPOSITION with rewind; READ forward of every object up to the second
# tape mark, then READ reverse of every object back to the beginning of
# tape. Record n holds byte i = 7 i + seed (seeds 0x10, 0x20, 0x30, 0x40).
#
# TS: subsystem reset, WRITE CHARACTERISTICS (the message buffer), WRITE
# of 80 and 512 bytes (seeds 0x50, 0x60), FMT (a tape mark) twice, rewind,
# READ forward of both records and the mark, READ reverse of the mark and
# both records, and one more READ reverse, refused at the beginning of
# tape.
#
# Results (physical): at 0x1000 one word per TQ command, the status of
# its END message, then for each READ the byte count and 1 when the data
# is the record's pattern (0 when it is not, or for a tape mark); at 0x1200
# the same for TS with TSSR (termination class in bits 3-1) and the
# message's residual count. A command that is not answered within the
# poll bound gives 0xEEEE. Then HALT; R0 = 1.

	IP	= 0x2053F940		# TQ: SA at IP + 2
	TSDB	= 0x2053F550		# TS: TSSR at TSDB + 2
	MAPREG	= 0x20008800
	UBOFF	= 0x20000		# physical address of Unibus address 0
	COMM	= 0x1000		# TQ response ring (4), then command ring (4)
	CPKT	= 0x2000		# TQ command packet; text at + 4
	RPKT	= 0x2100		# TQ response packet; text at + 4
	TSCMD	= 0x2200		# TS command packet
	TSCHR	= 0x2220		# TS characteristics
	TSMSG	= 0x2240		# TS message buffer
	BUF	= 0x10000		# record buffer, up to 65,535 bytes
	TQRES	= 0x1000
	TSRES	= 0x1200
	POLL	= 3000000

	OWN	= 0x80000000
	OP_SCC	= 4
	OP_ONL	= 9
	OP_RD	= 33
	OP_WR	= 34
	OP_WTM	= 36
	OP_POS	= 37
	MD_RWD	= 0x0002
	MD_REV	= 0x0008
	MD_IMM	= 0x0040
	MD_CSE	= 0x2000

	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$MAPREG, %r0		# Unibus pages 0-255 -> physical 0x20000 + ...
	movl	$0x80000100, %r1
	movl	$256, %r2
1:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 1b
	movl	$UBOFF, %r3		# clear the packets and the results
	movc5	$0, (%r3), $0, $0x3000, (%r3)
	movl	$TQRES, %r3
	movc5	$0, (%r3), $0, $0x400, (%r3)
	jsb	tq
	jsb	ts
	movl	$1, %r0
	halt

# --- TQ -------------------------------------------------------------------

tq:	movl	$IP, %r6
	movl	$TQRES, %r8
	movl	$UBOFF+CPKT, %r9
	movl	$UBOFF+RPKT, %r10
	clrl	%r11			# ring index (bytes), the same for both rings
	clrw	(%r6)			# IP write: reset
w1:	bitw	$0x0800, 2(%r6)
	beql	w1
	movw	$0x9200, 2(%r6)		# rings of 4 and 4, no interrupts
w2:	bitw	$0x1000, 2(%r6)
	beql	w2
	movw	$COMM, 2(%r6)
w3:	bitw	$0x2000, 2(%r6)
	beql	w3
	clrw	2(%r6)
w4:	bitw	$0x4000, 2(%r6)
	beql	w4
	movw	$1, 2(%r6)		# GO
w5:	tstw	2(%r6)
	bneq	w5

	movl	$OP_SCC, %r1
	clrl	%r2
	jsb	newcmd
	jsb	docmd
	movl	$OP_ONL, %r1
	clrl	%r2
	jsb	newcmd
	jsb	docmd
	movab	tqrec, %r7		# the records: length, seed; 0 a tape mark
1:	movzwl	(%r7)+, %r4
	movzwl	(%r7)+, %r5
	cmpl	%r5, $0xFFFF		# the end of the list
	bneq	2f
	brw	3f
2:	tstl	%r4
	bneq	4f
	movl	$OP_WTM, %r1
	clrl	%r2
	jsb	newcmd
	jsb	docmd
	brb	1b
4:	jsb	fill
	movl	$OP_WR, %r1
	clrl	%r2
	jsb	newcmd
	movl	%r4, 16(%r9)		# byte count
	movl	$BUF, 20(%r9)
	jsb	docmd
	brb	1b
3:	movl	$OP_POS, %r1		# rewind
	movl	$MD_RWD+MD_IMM, %r2
	jsb	newcmd
	jsb	docmd
	movab	tqfwd, %r7		# READ forward, then reverse
	movl	$MD_CSE, %r2
	jsb	tqread
	movab	tqrev, %r7
	movl	$MD_CSE+MD_REV, %r2
	jsb	tqread
	rsb

# READs with modifiers r2 of the objects listed at r7 (length, seed;
# 0 a tape mark; seed 0xFFFF ends), recording status, byte count and the check.
tqread:	movl	$UBOFF+BUF, %r3		# a cleared buffer
	pushl	%r2
	movc5	$0, (%r3), $0, $0xFFFF, (%r3)
	movl	(%sp)+, %r2
	movzwl	(%r7)+, %r4
	movzwl	(%r7)+, %r5
	cmpl	%r5, $0xFFFF
	bneq	1f
	rsb
1:	movl	$OP_RD, %r1
	jsb	newcmd
	movl	$0xFFFF, 16(%r9)	# room for the longest record
	movl	$BUF, 20(%r9)
	jsb	docmd
	movw	16(%r10), (%r8)+	# byte count
	jsb	check
	brb	tqread

# A new command packet for unit 0: opcode r1, modifiers r2; length 60,
# connection 1.
newcmd:	pushr	$0x3E			# r1-r5
	movc5	$0, (%r9), $0, $64, (%r9)
	movw	$60, (%r9)
	movw	$0x0100, 2(%r9)
	movw	(%sp), 12(%r9)		# word 6: opcode (r1)
	movw	4(%sp), 14(%r9)		# word 7: modifiers (r2)
	popr	$0x3E
	rsb

# Hands the command to the port, waits for its response, records the status.
docmd:	pushr	$0x3C			# r2-r5
	movl	$UBOFF+COMM, %r3	# offer the response slot
	addl2	%r11, %r3
	movl	$OWN+RPKT+4, (%r3)
	movl	$UBOFF+COMM+16, %r4	# give the command
	addl2	%r11, %r4
	movl	$OWN+CPKT+4, (%r4)
	tstw	(%r6)			# IP read: poll
	movl	$POLL, %r5
1:	tstl	(%r3)			# OWN still set: not answered yet
	bgeq	2f
	sobgtr	%r5, 1b
	movw	$0xEEEE, (%r8)+
	popr	$0x3C
	rsb
2:	addl2	$4, %r11
	bicl2	$~0xC, %r11
	movw	14(%r10), (%r8)+	# word 7: status
	popr	$0x3C
	rsb

# --- TS -------------------------------------------------------------------

ts:	movl	$TSDB, %r6
	movl	$TSRES, %r8
	movl	$UBOFF+TSCMD, %r9
	clrw	2(%r6)			# TSSR write: subsystem reset
	jsb	tswait
	movl	$UBOFF+TSCHR, %r0	# characteristics: message buffer, 14 bytes
	movw	$TSMSG, (%r0)+
	clrw	(%r0)+
	movw	$14, (%r0)+
	clrw	(%r0)
	movw	$0x8004, %r1		# WCHR
	movl	$TSCHR, %r2
	movl	$8, %r3
	jsb	tscmd
	movab	tsrec, %r7
1:	movzwl	(%r7)+, %r4
	movzwl	(%r7)+, %r5
	cmpl	%r5, $0xFFFF
	beql	3f
	tstl	%r4
	bneq	2f
	movw	$0xC009, %r1		# FMT: a tape mark
	clrl	%r2
	clrl	%r3
	jsb	tscmd
	brb	1b
2:	jsb	fill
	movw	$0xC005, %r1		# WRITE
	movl	$BUF, %r2
	movl	%r4, %r3
	jsb	tscmd
	brb	1b
3:	movw	$0xC408, %r1		# POS mode 4: rewind
	clrl	%r2
	clrl	%r3
	jsb	tscmd
	movab	tsfwd, %r7
	movl	$0xC001, %r11		# READ forward
	jsb	tsread
	movab	tsrev, %r7
	movl	$0xC101, %r11		# READ reverse (mode 1)
	jsb	tsread
	rsb

# READs r11 (the header) of the objects listed at r7 (length, seed; 0 a tape mark,
# read with room for 512 bytes); records TSSR, the residual count and the
# check of the data.
tsread:	movl	$UBOFF+BUF, %r3		# a cleared buffer
	movc5	$0, (%r3), $0, $0x1000, (%r3)
	movzwl	(%r7)+, %r4
	movzwl	(%r7)+, %r5
	cmpl	%r5, $0xFFFF
	bneq	1f
	rsb
1:	movw	%r11, %r1
	movl	$BUF, %r2
	movl	%r4, %r3		# the record's length (reverse stores downward)
	bneq	2f
	movl	$512, %r3
2:	jsb	tscmd
	movw	UBOFF+TSMSG+4, (%r8)+	# MRFC
	jsb	check
	brb	tsread

# One TS command: header r1, address r2, count r3; waits for SSR and
# records TSSR.
tscmd:	movw	%r1, UBOFF+TSCMD
	movl	%r2, UBOFF+TSCMD+2	# CADL, CADH
	movw	%r3, UBOFF+TSCMD+6
	movw	$TSCMD, (%r6)		# TSDB: the packet's address
	jsb	tswait
	movw	2(%r6), (%r8)+
	rsb

tswait:	movl	$POLL, %r0
1:	bitw	$0x80, 2(%r6)		# SSR: subsystem ready
	bneq	2f
	sobgtr	%r0, 1b
	movw	$0xEEEE, (%r8)+
2:	rsb

# --- Shared ---------------------------------------------------------------

# Fills the buffer with r4 bytes of pattern seed r5: byte i = 7 i + seed.
fill:	movl	$UBOFF+BUF, %r3
	clrl	%r0
1:	mulb3	$7, %r0, %r1
	addb3	%r5, %r1, (%r3)+
	aoblss	%r4, %r0, 1b
	rsb

# Records 1 when the buffer holds r4 bytes of pattern seed r5 (r4 not 0),
# else 0.
check:	tstl	%r4
	beql	3f
	movl	$UBOFF+BUF, %r3
	clrl	%r0
1:	mulb3	$7, %r0, %r1
	addb2	%r5, %r1
	cmpb	%r1, (%r3)+
	bneq	3f
	aoblss	%r4, %r0, 1b
	movw	$1, (%r8)+
	rsb
3:	clrw	(%r8)+
	rsb

# Tape contents: length, seed; length 0 a tape mark; seed 0xFFFF ends the list.
	.align	1
tqrec:	.word	80, 0x10, 512, 0x20, 65535, 0x30, 0, 0, 100, 0x40, 0, 0, 0, 0, 0, 0xFFFF
tqfwd:	.word	80, 0x10, 512, 0x20, 65535, 0x30, 0, 0, 100, 0x40, 0, 0, 0, 0xFFFF
tqrev:	.word	0, 0, 100, 0x40, 0, 0, 65535, 0x30, 512, 0x20, 80, 0x10, 0, 0, 0, 0xFFFF
tsrec:	.word	80, 0x50, 512, 0x60, 0, 0, 0, 0, 0, 0xFFFF
tsfwd:	.word	80, 0x50, 512, 0x60, 0, 0, 0, 0xFFFF
tsrev:	.word	0, 0, 512, 0x60, 80, 0x50, 0, 0, 0, 0xFFFF
