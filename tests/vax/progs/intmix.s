# Integer workout for the processor tests: loops, multiply, divide, sort,
# byte strings, CASE, subroutines and multi-precision arithmetic. Results go
# to the longwords from 0x4000 on; R7-R11 keep a few as well. Ends in HALT.
	.text
	.globl	_start
_start:	movab	_start, %sp

# 0x4000: sum of the squares 1..100 (338350)
	clrl	%r6
	movl	$1, %r1
L1_10:	mull3	%r1, %r1, %r2
	addl2	%r2, %r6
	aobleq	$100, %r1, L1_10
	movl	%r6, *$0x4000

# 0x4004: fib(30) (832040), also in R7
	clrl	%r2
	movl	$1, %r3
	movl	$29, %r4
L2_19:	addl3	%r2, %r3, %r5
	movl	%r3, %r2
	movl	%r5, %r3
	sobgtr	%r4, L2_19
	movl	%r3, *$0x4004
	movl	%r3, %r7

# 0x4010..0x402F: bubble sort of the eight signed longwords at table
	movab	table, %r1
	movl	$0x4010, %r2
	clrl	%r3
L3_30:	movl	(%r1)[%r3], (%r2)[%r3]	# copy with index mode
	aoblss	$8, %r3, L3_30
	movl	$7, %r4			# passes
L4_33:	movl	$0x4010, %r2
	movl	%r4, %r3
L5_35:	cmpl	(%r2), 4(%r2)
	bleq	L6_40
	movq	(%r2), %r0		# swap the pair
	movl	%r1, (%r2)
	movl	%r0, 4(%r2)
L6_40:	addl2	$4, %r2
	sobgtr	%r3, L5_35
	sobgtr	%r4, L4_33

# 0x4040..0x404F: "Hello, VAX world" reversed with autoincrement and
# autodecrement byte moves
	movab	text, %r1
	movl	$0x4050, %r2
	movl	$16, %r3
L7_49:	movb	(%r1)+, -(%r2)
	sobgtr	%r3, L7_49

# 0x4008: gcd(1071, 462) by a subroutine (21), also in R8
	movl	$1071, %r0
	movl	$462, %r1
	jsb	gcd
	movl	%r0, *$0x4008
	movl	%r0, %r8

# 0x400C: CASE dispatch over selectors 0..4 (4 out of range):
# 1 + 10 + 100 + 1000 + 0 = 1111, also in R9
	clrl	%r9
	clrl	%r2
L8_63:	casel	%r2, $0, $3
L9_64:	.word	L10_69 - L9_64
	.word	L11_71 - L9_64
	.word	L12_73 - L9_64
	.word	L13_75 - L9_64
	brb	L14_76
L10_69:	addl2	$1, %r9
	brb	L14_76
L11_71:	addl2	$10, %r9
	brb	L14_76
L12_73:	addl2	$100, %r9
	brb	L14_76
L13_75:	addl2	$1000, %r9
L14_76:	aobleq	$4, %r2, L8_63
	movl	%r9, *$0x400C

# 0x4030: 64-bit sum 0x00000001FFFFFFFF + 0x00000002FFFFFFFF with ADWC
# (0x00000004FFFFFFFE); 0x4038: EMUL of 0x12345678 by 0x100 plus 1
	movl	$0xFFFFFFFF, %r0
	movl	$1, %r1
	addl2	$0xFFFFFFFF, %r0
	adwc	$2, %r1
	movl	$0x4030, %r2		# (gas sizes a quadword's absolute
	movq	%r0, (%r2)		# address as a quadword: use a register)
	emul	$0x12345678, $0x100, $1, 8(%r2)

# R10: ASHL and ROTL; R11: BSBW to a routine that counts bits of R10
	ashl	$4, $0x0F0F0F0F, %r10	# F0F0F0F0
	rotl	$8, %r10, %r10		# F0F0F0F0 rotated: F0F0F0F0
	xorl2	$0x0F, %r10		# F0F0F0FF
	bsbw	popcount
	halt

# gcd(R0, R1) -> R0 by repeated remainder
gcd:	tstl	%r1
	beql	L2_104
	divl3	%r1, %r0, %r2		# quotient
	mull2	%r1, %r2
	subl3	%r2, %r0, %r2		# remainder
	movl	%r1, %r0
	movl	%r2, %r1
	brb	gcd
L2_104:	rsb

# R11 := number of set bits in R10
popcount:
	clrl	%r11
	movl	%r10, %r0
L1_110:	blbc	%r0, L2_112
	incl	%r11
L2_112:	ashl	$-1, %r0, %r0
	bicl2	$0x80000000, %r0
	bneq	L1_110
	rsb

	.data
table:	.long	5, -3, 12, 0, -40, 7, 7, 100
text:	.ascii	"Hello, VAX world"
