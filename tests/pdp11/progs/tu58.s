# Speaks to TU58 controller 0 (registers at 0776500, physical 0x2053FD40)
# by polling, following a script loaded at 0x8000, and keeps every byte
# it receives at 0x20000. Loaded and started at 0x200. Script entries:
#   1, n (a word), n bytes   send the bytes through the transmit buffer
#   2                        receive until the line is quiet for a while
#   3                        send a break and release it
#   0                        end: HALT with R10 = the bytes received
	.text
	.globl	_start
_start:	movab	_start, %sp
	movl	$0x2053FD40, %r9		# RX_CSR; RX_BUF, TX_CSR, TX_BUF follow
	movl	$0x8000, %r1			# the script
	movl	$0x20000, %r2			# what was received
	clrl	%r10
next:	movzbl	(%r1)+, %r0
	beql	fin
	cmpl	%r0, $1
	beql	send
	cmpl	%r0, $2
	beql	recv
	movw	$1, 4(%r9)			# break on
	clrw	4(%r9)				# and off
	brb	next
fin:	halt

send:	movzwl	(%r1)+, %r3
	beql	next
1:	bitw	$0x80, 4(%r9)			# transmitter ready
	beql	1b
	movzbw	(%r1)+, 6(%r9)
	sobgtr	%r3, 1b
	brb	next

recv:	movl	$50000, %r4			# polls without a byte: quiet
1:	bitw	$0x80, (%r9)
	bneq	2f
	sobgtr	%r4, 1b
	brb	next
2:	movb	2(%r9), (%r2)+
	incl	%r10
	brb	recv
