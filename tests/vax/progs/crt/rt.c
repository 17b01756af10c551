/* The runtime of the compiled C programs (VAX side).

   Output goes to the console terminal, each byte as it stands (no line
   end is added or changed), and to the area at 0x100000: a longword count
   of the bytes written, then the bytes (at most OUT_MAX; more are dropped
   there, not on the console). printf
   knows the flags - 0 + and space, a width and precision (numbers or *),
   the sizes hh h l ll z and the conversions d i u o x X c s and %, printed
   as the host's C library prints them.

   The memory and string routines use the processor's string instructions
   (MOVC3, MOVC5, CMPC3, LOCC), in pieces of at most 65535 bytes, the
   longest string they take. */
#include "rt.h"

#define OUT_LEN (*(volatile unsigned *)0x100000)
#define OUT_BUF ((volatile char *)0x100004)
#define OUT_MAX 0xFFFC
#define CHUNK 65535u

/* The console terminal's transmitter: TXCS (processor register 34) shows
   DONE (bit 7) once the last character has gone out; TXDB (35) takes the
   next one. */
static void console_put(int c)
{
	unsigned csr;
	do
		__asm__ volatile("mfpr $34,%0" : "=g"(csr));
	while (!(csr & 0x80));
	__asm__ volatile("mtpr %0,$35" : : "g"(c & 0xFF) : "memory");
}

int putchar(int c)
{
	unsigned n = OUT_LEN;
	console_put(c);
	if (n < OUT_MAX) {
		OUT_BUF[n] = (char)c;
		OUT_LEN = n + 1;
	}
	return (unsigned char)c;
}

int puts(const char *s)
{
	while (*s)
		putchar(*s++);
	putchar('\n');
	return 1;
}

void *memcpy(void *dst, const void *src, size_t n)
{
	char *d = dst;
	const char *s = src;
	while (n > 0) {
		size_t k = n > CHUNK ? CHUNK : n;
		__asm__ volatile("movc3 %2,(%1),(%0)"
				 : : "r"(d), "r"(s), "r"(k)
				 : "r0", "r1", "r2", "r3", "r4", "r5", "memory", "cc");
		d += k;
		s += k;
		n -= k;
	}
	return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
	char *d = dst;
	const char *s = src;
	if (d <= s || d >= s + n)
		return memcpy(dst, src, n);
	/* overlapping with the destination above: pieces from the end */
	while (n > 0) {
		size_t k = n > CHUNK ? CHUNK : n;
		n -= k;
		__asm__ volatile("movc3 %2,(%1),(%0)"
				 : : "r"(d + n), "r"(s + n), "r"(k)
				 : "r0", "r1", "r2", "r3", "r4", "r5", "memory", "cc");
	}
	return dst;
}

void *memset(void *dst, int c, size_t n)
{
	char *d = dst;
	while (n > 0) {
		size_t k = n > CHUNK ? CHUNK : n;
		__asm__ volatile("movc5 $0,(%0),%1,%2,(%0)"
				 : : "r"(d), "r"(c), "r"(k)
				 : "r0", "r1", "r2", "r3", "r4", "r5", "memory", "cc");
		d += k;
		n -= k;
	}
	return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = a, *q = b;
	while (n > 0) {
		size_t k = n > CHUNK ? CHUNK : n;
		unsigned left;
		__asm__ volatile("cmpc3 %3,(%1),(%2)\n\tmovl %%r0,%0"
				 : "=g"(left) : "r"(p), "r"(q), "r"(k)
				 : "r0", "r1", "r2", "r3", "memory", "cc");
		if (left != 0) {
			size_t i = k - left;
			return p[i] - q[i];
		}
		p += k;
		q += k;
		n -= k;
	}
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	const char *p = s;
	while (n > 0) {
		size_t k = n > CHUNK ? CHUNK : n;
		const char *at;
		unsigned left;
		__asm__ volatile("locc %3,%4,(%2)\n\tmovl %%r0,%0\n\tmovl %%r1,%1"
				 : "=g"(left), "=g"(at) : "r"(p), "r"(c), "r"(k)
				 : "r0", "r1", "memory", "cc");
		if (left != 0)
			return (void *)at;
		p += k;
		n -= k;
	}
	return 0;
}

size_t strlen(const char *s)
{
	const char *p = s;
	for (;;) {
		const char *at;
		unsigned left;
		__asm__ volatile("locc $0,%3,(%2)\n\tmovl %%r0,%0\n\tmovl %%r1,%1"
				 : "=g"(left), "=g"(at) : "r"(p), "r"(CHUNK)
				 : "r0", "r1", "memory", "cc");
		if (left != 0)
			return at - s;
		p += CHUNK;
	}
}

char *strcpy(char *dst, const char *src)
{
	return memcpy(dst, src, strlen(src) + 1);
}

int strcmp(const char *a, const char *b)
{
	const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
	while (*p && *p == *q) {
		p++;
		q++;
	}
	return *p - *q;
}

char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == (char)c)
			return (char *)s;
		if (*s == 0)
			return 0;
	}
}

/* printf */

struct spec {
	int left, zero, plus, space;
	int width, prec;	/* prec -1: none */
};

static void pad(int n, int c)
{
	while (n-- > 0)
		putchar(c);
}

static int emit(const struct spec *sp, const char *prefix, const char *body, int len)
{
	int plen = (int)strlen(prefix);
	int zeros = 0;
	int total;
	if (sp->prec > len)
		zeros = sp->prec - len;
	total = plen + zeros + len;
	if (!sp->left && sp->zero && sp->prec < 0 && sp->width > total) {
		zeros += sp->width - total;
		total = sp->width;
	}
	if (!sp->left)
		pad(sp->width - total, ' ');
	while (*prefix)
		putchar(*prefix++);
	pad(zeros, '0');
	while (len-- > 0)
		putchar(*body++);
	if (sp->left)
		pad(sp->width - total, ' ');
	return total > sp->width ? total : sp->width;
}

static int format_int(const struct spec *sp, unsigned long long v, int neg, unsigned base, int upper)
{
	char buf[24];
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	int n = 0;
	const char *prefix = neg ? "-" : sp->plus ? "+" : sp->space ? " " : "";
	while (v > 0xFFFFFFFFu) {	/* 64-bit division only when needed */
		buf[sizeof buf - 1 - n++] = digits[v % base];
		v /= base;
	}
	for (unsigned w = (unsigned)v; w != 0; w /= base)
		buf[sizeof buf - 1 - n++] = digits[w % base];
	if (n == 0 && sp->prec != 0)
		buf[sizeof buf - 1 - n++] = '0';
	return emit(sp, prefix, buf + sizeof buf - n, n);
}

int printf(const char *fmt, ...)
{
	va_list ap;
	int count = 0;
	va_start(ap, fmt);
	for (; *fmt; fmt++) {
		struct spec sp = {0, 0, 0, 0, 0, -1};
		int size = 0;	/* -2 hh, -1 h, 1 l, 2 ll, 3 z */
		unsigned long long u;
		long long s;
		if (*fmt != '%') {
			putchar(*fmt);
			count++;
			continue;
		}
		for (;; fmt++) {
			char f = fmt[1];
			if (f == '-') sp.left = 1;
			else if (f == '0') sp.zero = 1;
			else if (f == '+') sp.plus = 1;
			else if (f == ' ') sp.space = 1;
			else break;
		}
		fmt++;
		if (*fmt == '*') {
			sp.width = va_arg(ap, int);
			if (sp.width < 0) {
				sp.left = 1;
				sp.width = -sp.width;
			}
			fmt++;
		} else {
			while (*fmt >= '0' && *fmt <= '9')
				sp.width = sp.width * 10 + (*fmt++ - '0');
		}
		if (*fmt == '.') {
			fmt++;
			sp.prec = 0;
			if (*fmt == '*') {
				sp.prec = va_arg(ap, int);
				fmt++;
			} else {
				while (*fmt >= '0' && *fmt <= '9')
					sp.prec = sp.prec * 10 + (*fmt++ - '0');
			}
		}
		for (;; fmt++) {
			if (*fmt == 'h') size = size == -1 ? -2 : -1;
			else if (*fmt == 'l') size = size == 1 ? 2 : 1;
			else if (*fmt == 'z') size = 3;
			else break;
		}
		switch (*fmt) {
		case 'd': case 'i':
			if (size == 2) s = va_arg(ap, long long);
			else if (size == 1) s = va_arg(ap, long);
			else s = va_arg(ap, int);
			if (size == -1) s = (short)s;
			else if (size == -2) s = (signed char)s;
			u = s < 0 ? 0 - (unsigned long long)s : (unsigned long long)s;
			count += format_int(&sp, u, s < 0, 10, 0);
			break;
		case 'u': case 'o': case 'x': case 'X':
			if (size == 2) u = va_arg(ap, unsigned long long);
			else if (size == 1) u = va_arg(ap, unsigned long);
			else if (size == 3) u = va_arg(ap, size_t);
			else u = va_arg(ap, unsigned);
			if (size == -1) u = (unsigned short)u;
			else if (size == -2) u = (unsigned char)u;
			sp.plus = sp.space = 0;
			count += format_int(&sp, u, 0, *fmt == 'u' ? 10 : *fmt == 'o' ? 8 : 16, *fmt == 'X');
			break;
		case 'c': {
			char c = (char)va_arg(ap, int);
			sp.prec = -1;
			count += emit(&sp, "", &c, 1);
			break;
		}
		case 's': {
			const char *str = va_arg(ap, const char *);
			int len = 0;
			if (!str) str = "(null)";
			while (str[len] && (sp.prec < 0 || len < sp.prec))
				len++;
			sp.prec = -1;
			sp.zero = 0;
			count += emit(&sp, "", str, len);
			break;
		}
		case '%':
			putchar('%');
			count++;
			break;
		default:	/* unknown: printed as it stands */
			putchar('%');
			if (*fmt) putchar(*fmt);
			else fmt--;
			count += 2;
			break;
		}
	}
	va_end(ap);
	return count;
}

/* Unsigned 32-bit division, which the compiler calls __udiv and __urem,
   from signed divisions (a value with the top bit set is halved first). */
unsigned __udiv(unsigned a, unsigned b);
unsigned __urem(unsigned a, unsigned b);

unsigned __udiv(unsigned a, unsigned b)
{
	unsigned q;
	if ((int)b < 0)
		return a >= b;
	if ((int)a >= 0)
		return (unsigned)((int)a / (int)b);
	q = (unsigned)((int)(a >> 1) / (int)b) << 1;
	if (a - q * b >= b)
		q++;
	return q;
}

unsigned __urem(unsigned a, unsigned b)
{
	return a - __udiv(a, b) * b;
}
