# Sends one Chaosnet packet of ten words through the CH11 (CSR at Unibus
# 0764140, physical 0x2053E860): RESET, the words into the transmit buffer,
# a read of the transmit register to send, then waits for TXD and halts.
# Loaded and started at 0x200. R4 gets what the transmit register read
# (the node address).
	.text
	.globl	_start
_start:	movl	$0x2053E860, %r3		# CSR; the other registers follow
	movw	$0x2000, (%r3)			# RESET
	movab	words, %r1
	movl	$10, %r2
load:	movw	(%r1)+, 2(%r3)			# transmit buffer
	sobgtr	%r2, load
	movzwl	10(%r3), %r4			# start transmission
wait:	bitw	$0x80, (%r3)			# TXD
	beql	wait
	halt
	.align	1
words:	.word	0x0100, 0x0010, 0x0102, 0x0304, 0x0506
	.word	0x0708, 0x090A, 0x0B0C, 0xFFFF, 0x8001
