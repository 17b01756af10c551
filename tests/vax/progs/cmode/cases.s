/ PDP-11 programs for the compatibility-mode tests: each case starts at its
/ label with the registers the test sets, and ends at the BPT after it
/ (fault 1), or faults on its own. Linked at 0xA000; data words follow the
/ code. The test reads the labels from cases.sym.
	.text
	.globl	start
start:

/ Register mapping
mov_imm:	mov	$1, r0
	bpt
movb_neg:	movb	$-1, r0
	bpt
bisb_reg:	bisb	$1, r0
	bpt
movb_mem:	movb	$0x85, w1
	bpt
clrb_reg:	clrb	r1
	bpt
swab_reg:	swab	r1
	bpt

/ Double operand, word: src r0, dst r1
mov_rr:	mov	r0, r1
	bpt
cmp_rr:	cmp	r0, r1
	bpt
bit_rr:	bit	r0, r1
	bpt
bic_rr:	bic	r0, r1
	bpt
bis_rr:	bis	r0, r1
	bpt
add_rr:	add	r0, r1
	bpt
sub_rr:	sub	r0, r1
	bpt
/ Double operand, byte
cmpb_rr:	cmpb	r0, r1
	bpt
bitb_rr:	bitb	r0, r1
	bpt
bicb_rr:	bicb	r0, r1
	bpt
bisb_rr:	bisb	r0, r1
	bpt
movb_rr:	movb	r0, r1
	bpt

/ Single operand on r1
clr_r:	clr	r1
	bpt
com_r:	com	r1
	bpt
inc_r:	inc	r1
	bpt
dec_r:	dec	r1
	bpt
neg_r:	neg	r1
	bpt
adc_r:	adc	r1
	bpt
sbc_r:	sbc	r1
	bpt
tst_r:	tst	r1
	bpt
ror_r:	ror	r1
	bpt
rol_r:	rol	r1
	bpt
asr_r:	asr	r1
	bpt
asl_r:	asl	r1
	bpt
sxt_r:	sxt	r1
	bpt
comb_r:	comb	r1
	bpt
incb_r:	incb	r1
	bpt
decb_r:	decb	r1
	bpt
negb_r:	negb	r1
	bpt
adcb_r:	adcb	r1
	bpt
sbcb_r:	sbcb	r1
	bpt
tstb_r:	tstb	r1
	bpt
rorb_r:	rorb	r1
	bpt
rolb_r:	rolb	r1
	bpt
asrb_r:	asrb	r1
	bpt
aslb_r:	aslb	r1
	bpt

/ Addressing modes (r0 points at the table tab, r1 at w1)
m_autoinc:	mov	(r0)+, r2
	mov	(r0)+, r3
	bpt
m_autoinc_b:	movb	(r0)+, r2
	movb	(r0)+, r3
	bpt
m_sp_byte:	movb	(sp)+, r2
	bpt
m_autodec:	mov	-(r0), r2
	bpt
m_autodec_b:	movb	-(r0), r2
	bpt
m_incdef:	mov	@(r0)+, r2
	bpt
m_decdef:	mov	@-(r0), r2
	bpt
m_index:	mov	2(r0), r2
	bpt
m_inddef:	mov	@2(r0), r2
	bpt
m_rel:	mov	w2, r2
	bpt
m_reldef:	mov	@pw2, r2
	bpt
m_abs:	mov	@$w2, r2
	bpt
m_store:	mov	$0x1234, (r1)+
	mov	$0x5678, @(r0)+
	bpt
m_modify:	inc	(r1)
	add	$0x10, (r1)
	bpt
m_wrap:	mov	(r0)+, r2
	bpt

/ Stack and previous-space moves
mfpi_r:	mfpi	r0
	bpt
mfpd_m:	mfpd	(r1)
	bpt
mtpi_m:	mtpi	(r1)
	bpt
mtpd_r:	mtpd	r2
	bpt

/ EIS: r2/r3 pair, source r0
mul_even:	mul	r0, r2
	bpt
mul_odd:	mul	r0, r3
	bpt
div_ok:	div	r0, r2
	bpt
ash_r:	ash	r0, r2
	bpt
ashc_r:	ashc	r0, r2
	bpt
xor_r:	xor	r0, r1
	bpt
sob_loop:	inc	r1
	sob	r0, sob_loop
	bpt

/ Branches: R2 stays 0 when the branch is taken
b_br:	br	1f
	inc	r2
1:	bpt
b_bne:	bne	1f
	inc	r2
1:	bpt
b_beq:	beq	1f
	inc	r2
1:	bpt
b_bge:	bge	1f
	inc	r2
1:	bpt
b_blt:	blt	1f
	inc	r2
1:	bpt
b_bgt:	bgt	1f
	inc	r2
1:	bpt
b_ble:	ble	1f
	inc	r2
1:	bpt
b_bpl:	bpl	1f
	inc	r2
1:	bpt
b_bmi:	bmi	1f
	inc	r2
1:	bpt
b_bhi:	bhi	1f
	inc	r2
1:	bpt
b_blos:	blos	1f
	inc	r2
1:	bpt
b_bvc:	bvc	1f
	inc	r2
1:	bpt
b_bvs:	bvs	1f
	inc	r2
1:	bpt
b_bcc:	bcc	1f
	inc	r2
1:	bpt
b_bcs:	bcs	1f
	inc	r2
1:	bpt

/ Condition codes
ccc_all:	ccc
	bpt
scc_all:	scc
	bpt
sen_sec:	sen
	sec
	bpt
clz_clv:	clz
	clv
	bpt

/ Jumps and subroutines
jmp_ind:	jmp	(r0)
jmp_target:	mov	$7, r2
	bpt
jsr_pc:	jsr	pc, sub1
	bpt
sub1:	mov	$9, r2
	rts	pc
jsr_r5:	jsr	r5, sub2
	.word	0x4321
	bpt
sub2:	mov	(r5)+, r2
	rts	r5

/ RTI and RTT: the PSW's condition codes
rti_cc:	mov	$0x0f, -(sp)
	mov	$rti_to, -(sp)
	rti
rti_to:	bpt
rtt_cc:	mov	$0x05, -(sp)
	mov	$rti_to, -(sp)
	rtt
/ RTI with the T bit: the instruction after it traps
rti_t:	mov	$0x10, -(sp)
	mov	$rti_t1, -(sp)
	rti
rti_t1:	inc	r1
	inc	r1
	bpt

/ Faults, each at its label
f_halt:	halt
f_wait:	wait
f_reset:	reset
f_mark:	mark	3
f_spl:	spl	5
f_mtps:	mtps	r0
f_mfps:	mfps	r0
f_fp:	.word	0170000
f_fis:	.word	075000
f_cis:	.word	076000
f_unused:	.word	0000007
f_unused2:	.word	0000210
f_unused3:	.word	0007000
f_bpt:	bpt
f_iot:	iot
f_emt:	emt	5
f_trap:	trap	5
f_emt0:	emt	0
f_trap377:	trap	0377
f_jmp_r:	jmp	r0
f_jsr_r:	jsr	r5, r1
f_odd_word:	mov	(r0)+, r1
f_odd_dst:	mov	r1, -(r0)
f_odd_pc:	jmp	(r0)
f_div0:	div	r0, r2
	bpt
f_div_ovf:	div	r0, r2
	bpt

/ Idle: a branch to itself
idle_br:	br	idle_br

/ Access: r1 points into a page the user may not touch
acv_move:	mov	(r0)+, (r1)+
	bpt

/ Breakpoint listing: stopped at by the end-to-end test
bp_list:	mov	$1, r0
	movb	$-1, r1
	bisb	$1, r2
	add	r1, r2
	cmp	(r0)+, -(r1)
	mov	@(r2)+, 6(r3)
	mul	$3, r2
	ash	$-3, r1
	xor	r1, r3
	sob	r4, bp_list
	jsr	pc, bp_sub
	bpt
bp_sub:	rts	pc

	.even
tab:	.word	0x1111, 0x2222, pw2, w3
w1:	.word	0x00f0
w2:	.word	0xbeef
w3:	.word	0
pw2:	.word	w2
