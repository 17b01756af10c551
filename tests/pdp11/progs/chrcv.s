# Receives one Chaosnet packet through the CH11 (CSR at physical
# 0x2053E860): CRX, waits for RXD, reads the bit count into R5, the words
# into memory from 0x1000, the CSR into R6, and halts. Loaded and started
# at 0x200.
	.text
	.globl	_start
_start:	movl	$0x2053E860, %r3
	movw	$8, (%r3)			# CRX: the receiver takes a packet
wait:	bitw	$0x8000, (%r3)			# RXD
	beql	wait
	movzwl	6(%r3), %r5			# bit count: 16 x words - 1
	addl3	$1, %r5, %r2
	ashl	$-4, %r2, %r2
	movl	$0x1000, %r1
read:	movw	4(%r3), (%r1)+			# receive buffer
	sobgtr	%r2, read
	movzwl	(%r3), %r6
	halt
