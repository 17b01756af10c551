# Starts a DMC11 line polled, without interrupts: BASE IN, CNTL IN, RCV
# BA/CC and XMT BA/CC, each through the RQI/RDI handshake, then spins so
# the controller runs DDCMP with its peer. The CSR's physical address is
# the longword at 0x1FC (deposited by the test). RQI is cleared by a
# read-modify-write, as drivers do, so the RDI just read is not cleared with it. Loaded and started at 0x200.
	.text
	.globl	_start
_start:	movl	$0x8000, %sp
	movl	*$0x1FC, %r3		# SEL0; SEL2, SEL4, SEL6 follow
	movl	$3, %r0			# BASE IN
	movl	$0x1000, %r1
	movl	$128, %r2
	jsb	input
	movl	$1, %r0			# CNTL IN
	clrl	%r1
	clrl	%r2
	jsb	input
	movl	$4, %r0			# RCV BA/CC
	movl	$0x2000, %r1
	movl	$64, %r2
	jsb	input
	clrl	%r0			# XMT BA/CC
	movl	$0x3000, %r1
	movl	$5, %r2
	jsb	input
spin:	incl	%r5			# not a branch to itself: that one stops
	brb	spin

# r0 command, r1 address, r2 count
input:	bisl3	$0x8020, %r0, %r4	# RUN, RQI, command
	movw	%r4, (%r3)
rdi:	bitw	$0x80, (%r3)		# RDI
	beql	rdi
	movw	%r1, 4(%r3)
	movw	%r2, 6(%r3)
	bicw2	$0x20, (%r3)		# RQI off, RDI kept as read
done:	bitw	$0x80, (%r3)
	bneq	done
	rsb
