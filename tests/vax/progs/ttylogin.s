# A login conversation on the console terminal, by polling, loaded and
# started at 0x200: "login: " goes out, a name is read up to a carriage
# return (each character echoed; at most 32 are kept, more are dropped
# unechoed), "Hello, NAME" answers it, and the prompt comes again, for
# ever. The end-to-end EXPECT and SEND cases drive it from a command file.
	.text
	.globl	_start
_start:	movl	$0x7000, %sp
prompt:	movab	login, %r2
	bsbb	puts
	movab	name, %r3			# where the next character goes
read:	mfpr	$32, %r0			# RXCS
	bitl	$0x80, %r0			# DONE: a character is waiting
	beql	read
	mfpr	$33, %r0			# RXDB
	cmpb	%r0, $13
	beql	answer
	cmpl	%r3, $name_end
	bgequ	read				# the name is full
	movb	%r0, (%r3)+
	bsbb	putc				# echo
	brb	read
answer:	clrb	(%r3)
	movab	hello, %r2
	bsbb	puts
	movab	name, %r2
	bsbb	puts
	movab	crlf, %r2
	bsbb	puts
	brb	prompt

# puts: the string at R2, up to its 0 byte.
puts:	movzbl	(%r2)+, %r0
	beql	1f
	bsbb	putc
	brb	puts
1:	rsb

# putc: the character in R0, once the output side is ready.
putc:	mfpr	$34, %r1			# TXCS
	bitl	$0x80, %r1			# DONE
	beql	putc
	mtpr	%r0, $35			# TXDB
	rsb

login:	.asciz	"login: "
hello:	.asciz	"\r\nHello, "
crlf:	.asciz	"\r\n"
name:	.space	32
name_end: .byte	0
