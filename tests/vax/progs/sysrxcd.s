# The RXCD console channel (IPR 92) and the port controller CSR, loaded and
# started at 0x200. Runs at IPL 31 reading the channel by MFPR, then takes
# the prompt's three characters through the level-20 interrupt (SCB offset
# 0x58). Results:
#   0x4100 MFPR after "I"; 0x4104 its condition codes
#   0x4108-0x4110 the three MFPRs after CR; 0x4114 the fourth, 0x4118 its
#          condition codes
#   0x411C MFPR after "S"; 0x4120 MFPR after its CR, 0x4124 its codes
#   0x4128-0x4130 the three MFPRs after control-P; 0x4134 the fourth
#   0x4138 the last echo of a 24-character command
#   0x413C port controller CSR with the request up, 0x4140 after the write
#          of bit 9
#   0x4144 interrupts taken; 0x4200 the characters their handler read
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
	mtpr	$0x8000, $17			# SCBB
	movab	rxint, %r0
	bisl3	$1, %r0, *$0x8058
	mtpr	$31, $18
	movl	$0x4100, %r10

	mtpr	$'I, $92
	mfpr	$92, (%r10)+
	movpsl	%r0
	bicl3	$~15, %r0, (%r10)+
	mtpr	$13, $92
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+
	movpsl	%r0
	bicl3	$~15, %r0, (%r10)+

	mtpr	$'S, $92
	mfpr	$92, (%r10)+
	mtpr	$13, $92
	mfpr	$92, (%r10)+
	movpsl	%r0
	bicl3	$~15, %r0, (%r10)+

	mtpr	$0x10, $92
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+
	mfpr	$92, (%r10)+

	moval	long, %r1
1:	movzbl	(%r1)+, %r2
	beql	2f
	mtpr	%r2, $92
	mfpr	$92, %r3
	brb	1b
2:	movl	%r3, (%r10)+

	movl	$200, %r0			# let the queued deliveries run
3:	sobgtr	%r0, 3b
	movl	*$0x20088000, (%r10)+
	movl	$0x200, *$0x20088000		# withdraw the request
	movl	*$0x20088000, (%r10)+

	clrl	*$0x4144
	mtpr	$13, $92
	mtpr	$19, $18			# take the prompt by interrupt
	movl	$100000, %r0
4:	cmpl	*$0x4144, $3
	bgeq	5f
	sobgtr	%r0, 4b
5:	movl	$200, %r0			# room for a fourth, which must not come
6:	sobgtr	%r0, 6b
	mtpr	$31, $18
	halt

long:	.asciz	"DABCDEFGHIJKLMNOPQRSTUVW"

	.align	2
rxint:	movl	*$0x4144, %r1
	mfpr	$92, 0x4200[%r1]
	incl	*$0x4144
	rei
