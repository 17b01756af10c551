# zarboot: the primary bootstrap built into zar820.
#
# BOOT loads this image at physical 0x200 and starts it there with
#   R0 = boot device code   (0x11 MSCP disk, 35 TMSCP tape, 1 RK611, 2 RL11)
#   R1 = BI node of the Unibus adapter
#   R2 = Unibus address of the controller's first register (bits 0-17)
#   R3 = unit: MSCP unit number for MSCP and TMSCP, drive number otherwise
#   R5 = boot flags, handed on untouched
# at IPL 31 in kernel mode on the interrupt stack, memory management off.
#
# It sizes memory from the memory controllers, copies itself into the last
# 64 KB of memory (the resident region, safe from anything a boot block
# loads below it), points the adapter's Unibus map at that region, drives
# the device through its own registers (polled, no interrupts, every wait
# bounded) and hands over:
#   disk: LBN 0 at physical 0-0x1FF, entered at 0x0C; R6 = the resident
#         read routine (JSB, R8 = LBN, R5 = buffer; R0 bit 0 = success)
#   tape: the records of the first file back to back from physical 0,
#         entered at 0; R6 = 0
# with R0-R5 as received and SP just below the resident region. Every
# failure prints a line starting with "?" on the console and HALTs.
#
# Resident region layout (offsets from its base; the map sends Unibus
# page n to base + 512 n for n < 128, so these offsets are also the
# Unibus addresses the controller uses):
	SCB	= 0x2000		# system control block (one page)
	STACK	= 0x4000		# our stack, growing down to 0x2200
	COMM	= 0x4010		# MSCP rings: response slot, command slot
	CPKT	= 0x4100		# MSCP command packet (envelope, then text)
	RPKT	= 0x4200		# MSCP response packet
	VARS	= 0x4400		# variables, below
	COPYLEN	= 0x4800		# what the relocation copies
	RESSIZE	= 0x10000		# the resident region: the last 64 KB
	XFER	= 0x10000		# Unibus address of map entry 128: buffers

	V_R0	= VARS+0		# R0-R5 as BOOT set them
	V_R1	= VARS+4
	V_R2	= VARS+8
	V_R3	= VARS+12
	V_R5	= VARS+20
	V_MEM	= VARS+24		# memory size in bytes
	V_CSR	= VARS+28		# physical address of the first device register
	V_MAP	= VARS+32		# physical address of Unibus map entry 0
	V_PROBE	= VARS+36		# where a probing read resumes after a machine check
	V_TMOK	= VARS+40		# nonzero: a tape mark ends a READ quietly

	BIWIN	= 0x20000000		# BI node windows, 8 KB each
	UBWIN	= 0x20500000		# the Unibus, as the adapter shows it
	OWN	= 0x80000000		# ring descriptor: the port owns the slot

	DEV_MSCP = 0x11
	DEV_TMSCP = 35
	DEV_RK	= 1
	DEV_RL	= 2

	OP_SCC	= 4			# MSCP SET CONTROLLER CHARACTERISTICS
	OP_ONL	= 9			# ONLINE
	OP_RD	= 33			# READ

# PRINT "text": the text on the console; \n becomes CR LF.
.macro	PRINT	str
	movab	1001f, %r1
	jsb	puts
	.pushsection .rodata
1001:	.asciz	"\str"
	.popsection
.endm

# PNUM reg, radix, digits: an unsigned number on the console.
.macro	PNUM	val, radix, digits
	movl	\val, %r1
	movl	$\radix, %r2
	movl	$\digits, %r3
	jsb	putnum
.endm

	.text
	.globl	_start
_start:	brw	begin
# Entry points at fixed offsets, so that what a boot block is handed (R6)
# and where a failure stops do not move when the code changes.
	.align	3
read:	brw	readblk			# +8: the resident read routine
	.align	3
die:	halt				# +0x10: stop for good; CONTINUE
	brb	die			# only comes back here

begin:	movab	_start, %r11		# R11 is always the base of the running copy
	movq	%r0, V_R0(%r11)		# save R0-R5
	movq	%r2, V_R2(%r11)
	movq	%r4, V_R5-4(%r11)
	movab	STACK(%r11), %sp
	clrl	V_PROBE(%r11)
	clrl	V_TMOK(%r11)
	jsb	setscb

# Memory: every memory controller on the BI reports its ending address in
# register 9 of its window; the highest one is the memory size. A node
# that is not there answers with a machine check, which probe catches.
	clrl	V_MEM(%r11)
	clrl	%r6
1:	ashl	$13, %r6, %r7
	addl2	$BIWIN, %r7
	movl	%r7, %r1
	jsb	probe			# register 0: the device type
	blbc	%r2, 2f
	cmpw	%r0, $0x0001		# memory controller
	bneq	2f
	movl	0x24(%r7), %r0		# register 9: ending address
	cmpl	%r0, V_MEM(%r11)
	blequ	2f
	movl	%r0, V_MEM(%r11)
2:	aoblss	$16, %r6, 1b
	bicl3	$0x1FF, V_MEM(%r11), %r0
	cmpl	%r0, $0x20000		# room for the resident region and a boot
	blssu	3f
	cmpl	%r0, $0x20000000	# the memory window ends at 512 MB
	blequ	4f
3:	PRINT	"?memory size not found in the memory controllers\n"
	jmp	die
4:	movl	%r0, V_MEM(%r11)
	ashl	$-10, %r0, %r6
	PRINT	"\nZAR820 primary bootstrap, "
	PNUM	%r6, 10, 1
	PRINT	" KB memory\n"

# Relocate into the resident region, so that what is loaded at 0 and up
# cannot overwrite the code, its SCB or the read routine.
	subl3	$RESSIZE, V_MEM(%r11), %r10
	movc3	$COPYLEN, (%r11), (%r10)
	subl2	%r11, %sp
	addl2	%r10, %sp
	movab	moved, %r0
	subl2	%r11, %r0
	addl2	%r10, %r0
	jmp	(%r0)
moved:	movab	_start, %r11
	jsb	setscb

# The Unibus adapter at BI node R1: a DWBUA has device type 0x0102.
	movl	V_R1(%r11), %r6
	cmpl	%r6, $15
	bgtru	5f
	ashl	$13, %r6, %r7
	addl2	$BIWIN, %r7
	movl	%r7, %r1
	jsb	probe
	blbc	%r2, 5f
	cmpw	%r0, $0x0102
	beql	6f
5:	PRINT	"?no Unibus adapter at BI node "
	PNUM	%r6, 10, 1
	PRINT	"\n"
	jmp	die
# Map entries 0-127 (registers 512 and up of the window) send Unibus
# pages 0-127 to the resident region: valid, direct data path.
6:	addl3	$0x800, %r7, %r0
	movl	%r0, V_MAP(%r11)
	ashl	$-9, %r11, %r1
	bisl2	$OWN, %r1		# bit 31: valid
	movl	$128, %r2
7:	movl	%r1, (%r0)+
	incl	%r1
	sobgtr	%r2, 7b
	bicl3	$0xFFFC0000, V_R2(%r11), %r0
	addl2	$UBWIN, %r0
	movl	%r0, V_CSR(%r11)

# The device.
	movl	V_R0(%r11), %r0
	cmpl	%r0, $DEV_MSCP
	bneq	8f
	jmp	mscp_boot
8:	cmpl	%r0, $DEV_TMSCP
	bneq	9f
	jmp	tmscp_boot
9:	cmpl	%r0, $DEV_RL
	bneq	10f
	jmp	rl_boot
10:	cmpl	%r0, $DEV_RK
	bneq	11f
	jmp	hk_boot
11:	PRINT	"?boot device code "
	PNUM	V_R0(%r11), 10, 1
	PRINT	" is not supported\n"
	jmp	die

# ---------------------------------------------------------------------------
# Disk: LBN 0 into 0-0x1FF through the read routine, then enter at 0x0C.

mscp_boot:
	jsb	mscp_start
disk_boot:
	clrl	%r8
	clrl	%r5
	jsb	read
	blbs	%r0, 1f
	jmp	die
1:	movl	$128, %r2		# an LBN 0 of zeros holds no boot block
	clrl	%r1
2:	tstl	(%r1)+
	bneq	3f
	sobgtr	%r2, 2b
	PRINT	"?no boot block on "
	jsb	putdev
	PRINT	"\n"
	jmp	die
3:	movab	read, %r6
	movq	V_R0(%r11), %r0
	movq	V_R2(%r11), %r2
	movq	V_R5-4(%r11), %r4
	movl	%r11, %sp		# stack below the resident region
	movl	$0x0C, %r7		# enter the boot block
	jmp	(%r7)

# read: the resident read routine, also handed to the boot block in R6.
# JSB with R8 = LBN, R5 = physical address of a 512-byte buffer; returns
# R0 bit 0 set on success (clear after a console message); every other
# register is kept. It finds its own copy through the PC, so it works
# whatever the caller did with the registers or where it moved itself.
readblk:
	pushr	$0x0FFE			# R1-R11
	movab	_start, %r11
	addl3	$512, %r5, %r0		# the buffer must lie below the region
	cmpl	%r0, %r5
	blssu	1f
	cmpl	%r0, %r11
	blequ	2f
1:	PRINT	"?read: buffer 0x"
	PNUM	%r5, 16, 8
	PRINT	" is not in free memory\n"
	clrl	%r0
	brb	9f
2:	movl	V_R0(%r11), %r0
	cmpl	%r0, $DEV_MSCP
	bneq	3f
	jsb	mscp_read
	brb	9f
3:	cmpl	%r0, $DEV_RL
	bneq	4f
	jsb	rl_read
	brb	9f
4:	cmpl	%r0, $DEV_RK
	bneq	5f
	jsb	hk_read
	brb	9f
5:	clrl	%r0
9:	popr	$0x0FFE
	rsb

# mapbuf: map entries 128 and up to the R2 pages from the page of the
# physical address R5. Returns R0 = the Unibus address of R5.
mapbuf:	movl	V_MAP(%r11), %r1
	addl2	$512, %r1		# entry 128
	ashl	$-9, %r5, %r0
	bisl2	$OWN, %r0
1:	movl	%r0, (%r1)+
	incl	%r0
	sobgtr	%r2, 1b
	bicl3	$0xFFFFFE00, %r5, %r0
	addl2	$XFER, %r0
	rsb

# ---------------------------------------------------------------------------
# Tape: the records of the first file back to back from physical 0, then
# enter at 0 with R6 = 0.

tmscp_boot:
	jsb	mscp_start		# ONLINE of a unit not yet online: at BOT
	clrl	%r5			# where the next record goes
2:	subl3	$XFER+512, %r11, %r0	# a whole 64 KB record must fit below us
	cmpl	%r5, %r0
	blequ	3f
	PRINT	"?boot file does not fit below the bootstrap\n"
	jmp	die
3:	movl	$129, %r2		# 64 KB from any byte of a page
	jsb	mapbuf
	movl	%r0, %r7
	movl	$OP_RD, %r1		# READ the next record, up to 64 KB
	jsb	newcmd
	movl	$0x10000, CPKT+16(%r11)
	movl	%r7, CPKT+20(%r11)
	movl	$1, V_TMOK(%r11)
	jsb	docmd
	clrl	V_TMOK(%r11)
	cmpl	%r0, $2			# the tape mark ends the file
	beql	4f
	blbs	%r0, 5f
	jmp	die
5:	addl2	RPKT+16(%r11), %r5	# the record's length
	brb	2b
4:	tstl	%r5
	bneq	6f
	PRINT	"?tape mark first on "
	jsb	putdev
	PRINT	"\n"
	jmp	die
6:	movq	V_R0(%r11), %r0
	movq	V_R2(%r11), %r2
	movq	V_R5-4(%r11), %r4
	clrl	%r6			# no read routine for a tape
	movl	%r11, %sp
	clrl	%r7			# enter the program at 0
	jmp	(%r7)

# ---------------------------------------------------------------------------
# MSCP port (disk and tape): IP at the CSR, SA at CSR + 2.

# mscp_start: the four-step port initialisation, then SET CONTROLLER
# CHARACTERISTICS and ONLINE of the unit. HALTs on failure.
mscp_start:
	movl	V_CSR(%r11), %r6
	clrw	(%r6)			# any write to IP resets the port
	movl	$0x0800, %r1		# step 1 shown in SA
	jsb	sawait
	movw	$0x8000, 2(%r6)		# one response and one command slot, no interrupts
	movl	$0x1000, %r1
	jsb	sawait
	movw	$COMM, 2(%r6)		# ring base, low word; bit 0 clear: no purge/poll
	movl	$0x2000, %r1
	jsb	sawait
	clrw	2(%r6)			# ring base, high word; no purge/poll test
	movl	$0x4000, %r1
	jsb	sawait			# step 4: SA names the controller
	movw	$1, 2(%r6)		# GO
	movl	$1000000, %r2		# the port clears SA once it is up
1:	movzwl	2(%r6), %r0
	beql	2f
	bitl	$0x8000, %r0
	bneq	satrap
	sobgtr	%r2, 1b
	movl	%r0, %r7
	PRINT	"?port did not come up after GO, SA 0x"
	PNUM	%r7, 16, 4
	PRINT	"\n"
	jmp	die
2:	movl	$OP_SCC, %r1		# host timeout 0: the port never times us out;
	jsb	newcmd			# no flags: no attention messages in the one slot
	jsb	docmd
	blbc	%r0, 3f
	movl	$OP_ONL, %r1		# bring the unit online
	jsb	newcmd
	jsb	docmd
	blbc	%r0, 3f
	rsb
3:	jmp	die

# sawait: waits until SA shows the step bit R1; a fatal error (SA bit 15)
# or no step within the bound HALTs with SA shown.
sawait:	movl	$1000000, %r2
1:	movzwl	2(%r6), %r0
	bitl	$0x8000, %r0
	bneq	satrap
	bitl	%r1, %r0
	bneq	2f
	sobgtr	%r2, 1b
	movl	%r0, %r7
	PRINT	"?port initialisation timed out, SA 0x"
	PNUM	%r7, 16, 4
	PRINT	"\n"
	jmp	die
2:	rsb
satrap:	movl	%r0, %r7
	PRINT	"?port fatal error, SA 0x"
	PNUM	%r7, 16, 4
	PRINT	"\n"
	jmp	die

# newcmd: a clean command packet for opcode R1 and our unit; the envelope
# gives the text length, message type 0 and connection 0.
newcmd:	movab	CPKT(%r11), %r0
	movl	$16, %r2
1:	clrl	(%r0)+
	sobgtr	%r2, 1b
	movw	$60, CPKT(%r11)
	cmpl	V_R0(%r11), $DEV_TMSCP	# tape commands go to connection 1
	bneq	2f
	movw	$0x0100, CPKT+2(%r11)
2:	movw	V_R3(%r11), CPKT+8(%r11)	# unit
	movw	%r1, CPKT+12(%r11)	# opcode
	rsb

# docmd: hands the command packet to the port and waits for its end
# message. R0 = 1 on success; else a console message and R0 = 0.
docmd:	movw	$60, RPKT(%r11)		# room in the response packet
	movl	$OWN+RPKT+4, COMM(%r11)	# the response slot is the port's to fill
	movl	$OWN+CPKT+4, COMM+4(%r11)	# the command slot holds our command
	movl	V_CSR(%r11), %r2
	tstw	(%r2)			# reading IP makes the port scan its command ring
	movl	$10000000, %r3
1:	tstl	COMM(%r11)		# the port clears OWN when the response is in
	bgeq	2f
	movzwl	2(%r2), %r0
	bitl	$0x8000, %r0
	bneq	satrap
	sobgtr	%r3, 1b
	PRINT	"?no response from the port to "
	jsb	putop
	PRINT	"\n"
	clrl	%r0
	rsb
2:	movzbl	CPKT+12(%r11), %r0	# an end message for our command?
	bisl2	$0x80, %r0
	cmpb	RPKT+12(%r11), %r0
	beql	3f
	PRINT	"?unexpected MSCP message, opcode 0x"
	movzbl	RPKT+12(%r11), %r0
	PNUM	%r0, 16, 2
	PRINT	"\n"
	clrl	%r0
	rsb
3:	movzwl	RPKT+14(%r11), %r4	# status: major code in bits 0-4
	bitl	$0x1F, %r4
	bneq	7f
	movl	$1, %r0
	rsb
7:	tstl	V_TMOK(%r11)		# a tape mark the caller expects
	beql	4f
	cmpl	%r4, $0x000E
	bneq	4f
	movl	$2, %r0
	rsb
4:	PRINT	"?"
	jsb	putop
	PRINT	" of "
	jsb	putdev
	PRINT	" failed, MSCP status 0x"
	PNUM	%r4, 16, 4
	PRINT	" ("
	bicl3	$0xFFFFFFE0, %r4, %r0
	movab	mscpsts, %r1
	jsb	strtab
	jsb	puts
	cmpl	%r4, $0x0003		# offline: the subcode says why
	bneq	5f
	PRINT	": unknown unit"
5:	cmpl	%r4, $0x0023
	bneq	6f
	PRINT	": no volume mounted"
6:	PRINT	")\n"
	clrl	%r0
	rsb

# mscp_read: READ of 512 bytes at LBN R8 into physical R5.
mscp_read:
	movl	$2, %r2			# the buffer may straddle two pages
	jsb	mapbuf
	movl	%r0, %r7
	movl	$OP_RD, %r1
	jsb	newcmd
	movl	$512, CPKT+16(%r11)	# byte count
	movl	%r7, CPKT+20(%r11)	# buffer (Unibus address)
	movl	%r8, CPKT+32(%r11)	# LBN
	jsb	docmd
	rsb

# putop: the name of the opcode in the command packet.
putop:	movzbl	CPKT+12(%r11), %r1
	clrl	%r0
	cmpl	%r1, $OP_SCC
	beql	1f
	incl	%r0
	cmpl	%r1, $OP_ONL
	beql	1f
	incl	%r0
	cmpl	%r1, $OP_RD
	beql	1f
	incl	%r0
1:	movab	opnamestr, %r1
	jsb	strtab
	jsb	puts
	rsb

# ---------------------------------------------------------------------------
# RL11: RLCS at the CSR, RLBA at +2, RLDA at +4, RLMP at +6; R3 = drive.
# A block is two 256-byte sectors, 40 sectors to a track, two tracks
# (heads) to a cylinder.

# rl_boot: GET STATUS with reset clears the volume check an attach leaves;
# the drive must then be locked on (state 5). Then LBN 0 as for any disk.
rl_boot:
	movl	V_CSR(%r11), %r6
	movw	$0x000B, 4(%r6)		# RLDA: get status, reset errors
	bicl3	$~3, V_R3(%r11), %r1
	ashl	$8, %r1, %r1		# drive select in RLCS bits 9-8
	bisl2	$4, %r1			# GET STATUS (2)
	jsb	rl_cmd
	blbs	%r0, 1f
	jmp	die
1:	movzwl	6(%r6), %r1		# RLMP: the drive status
	bicl3	$~7, %r1, %r0
	cmpl	%r0, $5			# lock on: heads over the disk
	beql	2f
	movl	%r1, %r7
	PRINT	"?"
	jsb	putdev
	PRINT	" is not ready, drive status 0x"
	PNUM	%r7, 16, 4
	PRINT	"\n"
	jmp	die
2:	jmp	disk_boot

# rl_read: LBN R8 (sectors 2 R8 and 2 R8 + 1) into physical R5: READ
# HEADER tells where the heads are, SEEK moves them, READ moves the data.
rl_read:
	movl	$2, %r2
	jsb	mapbuf
	movl	%r0, %r7		# Unibus address of the buffer
	movl	V_CSR(%r11), %r6
	bicl3	$~3, V_R3(%r11), %r9
	ashl	$8, %r9, %r9		# drive select
	ashl	$1, %r8, %r0		# the block's first sector
	clrl	%r1
	ediv	$40, %r0, %r4, %r3	# R4 = track, R3 = sector
	bicl3	$~1, %r4, %r10		# head
	ashl	$-1, %r4, %r4		# cylinder
	bisl3	$8, %r9, %r1		# READ HEADER (4): RLMP = the track word
	jsb	rl_cmd
	blbc	%r0, 9f
	movzwl	6(%r6), %r0
	ashl	$-7, %r0, %r0		# the cylinder under the heads
	subl3	%r0, %r4, %r0		# cylinders to go
	movl	$1, %r1			# RLDA for SEEK: bit 0 set
	tstl	%r0
	blss	1f
	bisl2	$4, %r1			# toward higher cylinders
	brb	2f
1:	mnegl	%r0, %r0
2:	ashl	$7, %r0, %r0		# the difference
	bisl2	%r0, %r1
	ashl	$4, %r10, %r0		# the head to select
	bisl2	%r0, %r1
	movw	%r1, 4(%r6)
	bisl3	$6, %r9, %r1		# SEEK (3)
	jsb	rl_cmd
	blbc	%r0, 9f
	movl	$1000000, %r2		# drive ready again once the heads are there
3:	bitw	$1, (%r6)
	bneq	4f
	sobgtr	%r2, 3b
	PRINT	"?seek on "
	jsb	putdev
	PRINT	" did not finish\n"
	clrl	%r0
	brb	9f
4:	movw	%r7, 2(%r6)		# RLBA: Unibus address bits 15-0
	ashl	$7, %r4, %r0		# RLDA: cylinder, head, sector
	ashl	$6, %r10, %r1
	bisl2	%r1, %r0
	bisl2	%r3, %r0
	movw	%r0, 4(%r6)
	movw	$-256, 6(%r6)		# RLMP: 256 words, counted up to 0
	extzv	$16, $2, %r7, %r0	# Unibus address bits 17-16 in RLCS bits 5-4
	ashl	$4, %r0, %r1
	bisl2	%r9, %r1
	bisl2	$12, %r1		# READ (6)
	jsb	rl_cmd
9:	rsb

# rl_cmd: writes RLCS = R1 (controller ready clear: the function starts)
# and waits for controller ready. R0 = 1, or a message and R0 = 0 when
# RLCS shows an error (bit 15) or the function does not finish.
rl_cmd:	movw	%r1, (%r6)
	movl	$1000000, %r2
1:	movzwl	(%r6), %r0
	bbs	$7, %r0, 2f
	sobgtr	%r2, 1b
	brb	3f
2:	bbs	$15, %r0, 3f
	movl	$1, %r0
	rsb
3:	pushl	%r0			# RLCS
	extzv	$1, $3, %r1, -(%sp)	# the function
	PRINT	"?"
	movl	(%sp)+, %r0
	movab	rlfn, %r1
	jsb	strtab
	jsb	puts
	PRINT	" on "
	jsb	putdev
	PRINT	" failed, RLCS 0x"
	movl	(%sp)+, %r0
	PNUM	%r0, 16, 4
	PRINT	"\n"
	clrl	%r0
	rsb

# ---------------------------------------------------------------------------
# RK611: CS1 at the CSR, WC +2, BA +4, DA +6, CS2 +8, DS +10, ER +12,
# DC +16; R3 = drive. 512-byte sectors, 22 to a track, 3 surfaces.

# hk_boot: controller clear, then the drive: it must be ready; DRIVE
# CLEAR drops the attention of its attach, PACK ACKNOWLEDGE makes the
# volume valid. Then LBN 0 as for any disk.
hk_boot:
	movl	V_CSR(%r11), %r6
	movw	$0x8000, (%r6)		# CS1 bit 15: controller clear
	jsb	hk_sel
	bitw	$0x80, 10(%r6)		# DS: drive ready
	bneq	1f
	movzwl	10(%r6), %r7
	PRINT	"?"
	jsb	putdev
	PRINT	" is not ready, drive status 0x"
	PNUM	%r7, 16, 4
	PRINT	"\n"
	jmp	die
1:	bisl3	$0x05, %r9, %r1		# DRIVE CLEAR (2) and GO
	jsb	hk_cmd
	blbc	%r0, 2f
	bisl3	$0x03, %r9, %r1		# PACK ACKNOWLEDGE (1) and GO
	jsb	hk_cmd
	blbc	%r0, 2f
	jmp	disk_boot
2:	jmp	die

# hk_sel: selects our drive (CS2) and returns R9 = the CS1 drive-type bit
# (bit 10) it needs: set for an RK07, which DS bit 8 reports.
hk_sel:	bicl3	$~7, V_R3(%r11), %r0
	movw	%r0, 8(%r6)		# CS2: drive select, no BAI
	clrl	%r9
	bitw	$0x100, 10(%r6)
	beql	1f
	movl	$0x400, %r9
1:	rsb

# hk_read: LBN R8 into physical R5 with one READ of 256 words.
hk_read:
	movl	$2, %r2
	jsb	mapbuf
	movl	%r0, %r7		# Unibus address of the buffer
	movl	V_CSR(%r11), %r6
	jsb	hk_sel
	clrl	%r1			# LBN -> cylinder, surface, sector
	movl	%r8, %r0
	ediv	$66, %r0, %r4, %r3	# R4 = cylinder, R3 = block in the cylinder
	clrl	%r1
	movl	%r3, %r0
	ediv	$22, %r0, %r2, %r3	# R2 = surface, R3 = sector
	movw	%r4, 16(%r6)		# DC
	ashl	$8, %r2, %r0		# DA: surface in bits 10-8, sector in 4-0
	bisl2	%r3, %r0
	movw	%r0, 6(%r6)
	movw	%r7, 4(%r6)		# BA: Unibus address bits 15-0
	movw	$-256, 2(%r6)		# WC: 256 words, counted up to 0
	extzv	$16, $2, %r7, %r0	# Unibus address bits 17-16 in CS1 bits 9-8
	ashl	$8, %r0, %r1
	bisl2	%r9, %r1
	bisl2	$0x11, %r1		# READ (8) and GO
	jsb	hk_cmd
	rsb

# hk_cmd: writes CS1 = R1 and waits for ready (CS1 bit 7). R0 = 1, or a
# message and R0 = 0 when CS1 shows an error (bit 15) or no end comes.
hk_cmd:	movw	%r1, (%r6)
	movl	$1000000, %r2
1:	movzwl	(%r6), %r0
	bbs	$7, %r0, 2f
	sobgtr	%r2, 1b
	brb	3f
2:	bbs	$15, %r0, 3f
	movl	$1, %r0
	rsb
3:	movl	%r0, %r7		# CS1
	extzv	$1, $4, %r1, %r0	# the function
	movab	hkfn, %r1
	jsb	strtab
	pushl	%r1
	PRINT	"?"
	movl	(%sp)+, %r1
	jsb	puts
	PRINT	" on "
	jsb	putdev
	PRINT	" failed, CS1 0x"
	PNUM	%r7, 16, 4
	PRINT	", CS2 0x"
	movzwl	8(%r6), %r0
	PNUM	%r0, 16, 4
	PRINT	", ER 0x"
	movzwl	12(%r6), %r0
	PNUM	%r0, 16, 4
	PRINT	"\n"
	clrl	%r0
	rsb

# ---------------------------------------------------------------------------
# Console and messages

# putdev: the boot device, as "MSCP disk unit 0 (CSR 772150)".
putdev:	movl	V_R0(%r11), %r0
	movab	devnames, %r1
	cmpl	%r0, $DEV_MSCP
	beql	1f
	movl	$1, %r0
	cmpl	V_R0(%r11), $DEV_TMSCP
	beql	2f
	movl	$2, %r0
	cmpl	V_R0(%r11), $DEV_RK
	beql	2f
	movl	$3, %r0
	brb	2f
1:	clrl	%r0
2:	jsb	strtab
	jsb	puts
	PRINT	" unit "
	PNUM	V_R3(%r11), 10, 1
	PRINT	" (CSR "
	bicl3	$0xFFFC0000, V_R2(%r11), %r0
	PNUM	%r0, 8, 6
	PRINT	")"
	rsb

# strtab: R1 = the R0th string of the table of strings at R1.
strtab:	tstl	%r0
	beql	2f
1:	tstb	(%r1)+
	bneq	1b
	tstb	(%r1)			# an empty string ends the table
	beql	2f
	sobgtr	%r0, 1b
2:	rsb

# puts: the string at R1 (R0, R1 used).
puts:	movzbl	(%r1)+, %r0
	beql	2f
	cmpb	%r0, $10
	bneq	1f
	movl	$13, %r0
	jsb	putc
	movl	$10, %r0
1:	jsb	putc
	brb	puts
2:	rsb

# putc: the character R0 through TXDB once TXCS shows ready (bit 7).
putc:	pushr	$0x06
	movl	$1000000, %r2
1:	mfpr	$34, %r1
	bbs	$7, %r1, 2f
	sobgtr	%r2, 1b
2:	mtpr	%r0, $35
	popr	$0x06
	rsb

# putnum: R1 in radix R2 with at least R3 digits (all registers kept).
putnum:	pushr	$0x3F
	pushl	$-1			# end of the digits on the stack
1:	movl	%r1, %r4
	clrl	%r5
	ediv	%r2, %r4, %r1, %r0
	movab	digits, %r4
	movzbl	(%r4)[%r0], %r0
	pushl	%r0
	decl	%r3
	tstl	%r1
	bneq	1b
	tstl	%r3
	bgtr	1b
2:	movl	(%sp)+, %r0
	blss	3f
	jsb	putc
	brb	2b
3:	popr	$0x3F
	rsb

# ---------------------------------------------------------------------------
# Machine checks and the SCB

# probe: R0 = the longword at physical R1 and R2 = 1, or R2 = 0 when the
# read ends in a machine check (no such BI node or register).
probe:	movab	1f, V_PROBE(%r11)
	movl	(%r1), %r0
	clrl	V_PROBE(%r11)
	movl	$1, %r2
	rsb
1:	clrl	%r0
	clrl	%r2
	rsb

# setscb: every vector of our SCB to its stub (serviced on the interrupt
# stack), and SCBB to it.
setscb:	movab	SCB(%r11), %r0
	movab	stubs, %r1
	bisl2	$1, %r1
	movl	$128, %r2
1:	movl	%r1, (%r0)+
	addl2	$4, %r1
	sobgtr	%r2, 1b
	movab	SCB(%r11), %r0
	mtpr	%r0, $17
	rsb

# One four-byte stub per vector: BSBW pushes its own address + 3, which
# tells trap the vector.
	.align	2
stubs:	.rept	128
	bsbw	trap
	nop
	.endr

# trap: a machine check during a probe resumes the probe; anything else
# prints the vector, PC and PSL and HALTs.
trap:	movab	_start, %r11		# the copy whose SCB this is
	movab	stubs+3, %r1
	subl3	%r1, (%sp)+, %r10	# the vector's SCB offset
	cmpl	%r10, $4
	bneq	2f
	mtpr	$0, $38			# machine check: clear it first
	addl2	(%sp)+, %sp		# drop its parameters (byte count first)
	movl	V_PROBE(%r11), %r0
	beql	5f
	movl	%r0, (%sp)		# resume at the probe's failure exit
	clrl	V_PROBE(%r11)
	rei
2:	cmpl	%r10, $0x20		# access violation, translation not valid:
	beql	3f			# two parameters
	cmpl	%r10, $0x24
	bneq	4f
3:	addl2	$8, %sp
	brb	5f
4:	cmpl	%r10, $0x30		# compatibility mode, arithmetic, CHMx: one
	blssu	5f
	cmpl	%r10, $0x4C
	bgtru	5f
	cmpl	%r10, $0x38
	beql	5f
	cmpl	%r10, $0x3C
	beql	5f
	addl2	$4, %sp
5:	PRINT	"?exception, vector 0x"
	PNUM	%r10, 16, 4
	PRINT	", PC 0x"
	PNUM	(%sp), 16, 8
	PRINT	", PSL 0x"
	PNUM	4(%sp), 16, 8
	PRINT	"\n"
	jmp	die

	.section .rodata
digits:	.ascii	"0123456789ABCDEF"
opnamestr: .asciz "SET CONTROLLER CHARACTERISTICS"
	.asciz	"ONLINE"
	.asciz	"READ"
	.asciz	"command"
	.byte	0
devnames: .asciz "MSCP disk"
	.asciz	"TMSCP tape"
	.asciz	"RK611 disk"
	.asciz	"RL11 disk"
	.byte	0
rlfn:	.asciz	"NOP"
	.asciz	"WRITE CHECK"
	.asciz	"GET STATUS"
	.asciz	"SEEK"
	.asciz	"READ HEADER"
	.asciz	"WRITE"
	.asciz	"READ"
	.asciz	"READ NO HEADER"
	.byte	0
hkfn:	.asciz	"NOP"
	.asciz	"PACK ACKNOWLEDGE"
	.asciz	"DRIVE CLEAR"
	.asciz	"UNLOAD"
	.asciz	"START"
	.asciz	"RECALIBRATE"
	.asciz	"OFFSET"
	.asciz	"SEEK"
	.asciz	"READ"
	.asciz	"function"
	.byte	0
# MSCP major status codes 0-31
mscpsts: .asciz	"success"
	.asciz	"invalid command"
	.asciz	"command aborted"
	.asciz	"unit offline"
	.asciz	"unit available"
	.asciz	"media format error"
	.asciz	"write protected"
	.asciz	"compare error"
	.asciz	"data error"
	.asciz	"host buffer access error"
	.asciz	"controller error"
	.asciz	"drive error"
	.asciz	"status 12"
	.asciz	"status 13"
	.asciz	"tape mark encountered"
	.asciz	"status 15"
	.asciz	"record data truncated"
	.asciz	"position lost"
	.asciz	"serious exception"
	.asciz	"end of tape"
	.asciz	"status 20"
	.asciz	"status"
	.byte	0
