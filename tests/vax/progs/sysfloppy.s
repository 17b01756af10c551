# The console floppy through its byte registers at 0x200B0000, loaded and
# started at 0x200. Runs a table of functions (track, sector, CS0 value,
# fill flag). A function with the fill flag first fills the sector buffer
# through FB with the bytes (7 x i + n) AND 0xFF, n the function's index.
# Each is started by a write of GO and waited for (CS0's done bit, bounded),
# with the completion interrupt (SCB offset 0xF0) taken at IPL 19. Results,
# 0x20 bytes per function n from 0x5000: CS0, CS1, CS2, the buffer's first
# longword (read through EB after CA), the interrupts taken, and the 512th
# and 513th EB reads (the buffer pointer stops at the last byte).
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x8000, $17			# SCBB
	movab	flint, %r0
	bisl3	$1, %r0, *$0x80F0
	mtpr	$19, $18
	movl	$0x200B0000, %r11		# the registers
	moval	table, %r9
	movl	$0x5000, %r10
	clrl	%r8				# function index
next:	movl	(%r9)+, %r1			# track
	blss	done
	movl	(%r9)+, %r2			# sector
	movl	(%r9)+, %r3			# CS0
	movl	(%r9)+, %r4			# fill the buffer first
	beql	1f
	clrb	0x12(%r11)			# CA
	clrl	%r5
2:	mull3	$7, %r5, %r6
	addl2	%r8, %r6
	movb	%r6, 0x16(%r11)			# FB
	aoblss	$512, %r5, 2b
1:	movb	%r1, 6(%r11)			# CS1: track
	movb	%r2, 8(%r11)			# CS2: sector
	movb	%r3, 4(%r11)			# CS0: function, drive; done cleared
	clrl	*$0x4000			# interrupts
	clrb	0x14(%r11)			# GO
	movl	$5000, %r0
3:	bitb	$8, 4(%r11)
	bneq	4f
	sobgtr	%r0, 3b
4:	movl	$200, %r0			# room for the interrupt
5:	sobgtr	%r0, 5b
	movzbl	4(%r11), (%r10)+
	movzbl	6(%r11), (%r10)+
	movzbl	8(%r11), (%r10)+
	clrb	0x12(%r11)			# CA
	movb	0x10(%r11), (%r10)		# EB, four times
	movb	0x10(%r11), 1(%r10)
	movb	0x10(%r11), 2(%r10)
	movb	0x10(%r11), 3(%r10)
	addl2	$4, %r10
	movl	*$0x4000, (%r10)+
	movl	$507, %r0			# to the end of the buffer
6:	movb	0x10(%r11), %r5
	sobgtr	%r0, 6b
	movzbl	0x10(%r11), (%r10)+		# the last byte
	movzbl	0x10(%r11), (%r10)+		# and again: the pointer stops there
	addl2	$4, %r10
	incl	%r8
	jmp	next
done:	halt

	.align	2
table:	.long	1, 1, 0x40, 0			#  0 read: block 0
	.long	1, 2, 0x40, 0			#  1 block 5
	.long	2, 1, 0x40, 0			#  2 block 14
	.long	79, 1, 0x40, 0			#  3 block 782
	.long	0, 1, 0x40, 0			#  4 track 0: block 791
	.long	0, 10, 0x40, 0			#  5 block 795
	.long	1, 11, 0x40, 0			#  6 bad sector: B8, buffer kept
	.long	80, 1, 0x40, 0			#  7 bad track: 20
	.long	1, 1, 0x40, 0			#  8 read: ECODE stays 20
	.long	1, 1, 0x42, 0			#  9 drive 1, not attached: 50
	.long	1, 3, 0x70, 1			# 10 write block 1
	.long	1, 3, 0x40, 0			# 11 read it back
	.long	79, 10, 0x70, 1			# 12 write block 786
	.long	0, 1, 0x70, 1			# 13 write block 791
	.long	0, 1, 0x40, 0			# 14 read it back
	.long	5, 5, 0x58, 0			# 15 extended function: nothing
	.long	9, 9, 0x00, 0			# 16 read status
	.long	9, 9, 0x20, 0			# 17 restore drive: TA 0
	.long	-1

	.align	2
flint:	incl	*$0x4000
	rei
