/* 32-bit integer arithmetic: signed and unsigned division and remainder,
   shifts, conversions between widths, bit tricks, and a few classic loops. */
#include "rt.h"
#include <stdarg.h>

/* Prints results computed from fixed tables and a seeded generator, so a run repeats exactly. The
   helpers keep no state between calls; main owns the seed and passes it to lcg by address. The
   division and conversion sections draw from that one sequence, so an extra or missing lcg call in
   the first changes the values printed by the second. */
static volatile int vzero = 0;	/* keeps the compiler from folding */

static unsigned lcg(unsigned *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s;
}

/* Euclid's algorithm. A remainder takes the sign of its dividend, so the last nonzero one can be
   negative: gcd(48, -18) ends with -6 and returns 6. */
static int gcd(int a, int b)
{
	while (b != 0) {
		int t = a % b;
		a = b;
		b = t;
	}
	return a < 0 ? -a : a;
}

/* Finds the rounded-down root one binary digit at a time: for 99, bit starts at 64 and r goes 64,
   32, 16, 9. For 0, bit runs down to 0 and the result is 0. */
static unsigned isqrt(unsigned n)
{
	unsigned r = 0, bit = 1u << 30;
	while (bit > n)
		bit >>= 2;
	while (bit != 0) {
		if (n >= r + bit) {
			n -= r + bit;
			r = (r >> 1) + bit;
		} else {
			r >>= 1;
		}
		bit >>= 2;
	}
	return r;
}

static int popcount(unsigned v)
{
	int n = 0;
	while (v) {
		/* Clears the lowest set bit, so the loop runs once per one bit. */
		v &= v - 1;
		n++;
	}
	return n;
}

static unsigned rotl(unsigned v, int n)
{
	/* n must be 1 to 31; at 0 the right shift would be by 32, which C leaves undefined. The caller
	   passes 1 in place of 0. */
	return (v << n) | (v >> (32 - n));
}

static int sum(int count, ...)
{
	va_list ap;
	int total = 0;
	va_start(ap, count);
	while (count-- > 0)
		total += va_arg(ap, int);
	va_end(ap);
	return total;
}

int main(void)
{
	static const int sv[] = {7, -7, 100, -100, 2147483647, -2147483647 - 1, 1, 0, 13, -13};
	static const unsigned uv[] = {7u, 100u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 3u, 0xDEADBEEFu, 10u};
	unsigned seed = 42;
	int i, j;

	printf("signed / %% (truncating):\n");
	for (i = 0; i < 10; i++)
		for (j = 0; j < 10; j++) {
			int a = sv[i], b = sv[j];
			/* Neither quotient exists in int: the second would be 2147483648. */
			if (b == 0 || (a == -2147483647 - 1 && b == -1))
				continue;
			if ((i * 10 + j) % 7 == 0)
				printf("  %d / %d = %d rem %d\n", a, b, a / b, a % b);
		}
	printf("unsigned / %%:\n");
	for (i = 0; i < 8; i++)
		for (j = 0; j < 8; j++)
			if ((i + j) % 3 == 0)
				printf("  %u / %u = %u rem %u\n", uv[i], uv[j], uv[i] / uv[j], uv[i] % uv[j]);
	for (i = 0; i < 12; i++) {
		unsigned a = lcg(&seed), b = lcg(&seed) >> (i * 2);
		if (b == 0)
			b = 1;
		printf("  lcg %08x / %08x = %08x rem %08x\n", a, b, a / b, a % b);
	}

	printf("shifts:\n");
	for (i = 0; i < 32; i += 5) {
		int neg = -123456789 + vzero;
		unsigned u = 0x89ABCDEFu + vzero;
		printf("  %2d: %08x %08x %d %08x %08x\n", i, u << i, u >> i, neg >> i, (unsigned)neg >> i, rotl(u, i ? i : 1));
	}

	printf("conversions:\n");
	for (i = 0; i < 6; i++) {
		int v = (int)lcg(&seed);
		signed char c = (signed char)v;
		unsigned char uc = (unsigned char)v;
		short s = (short)v;
		unsigned short us = (unsigned short)v;
		printf("  %08x: %d %u %d %u %d\n", (unsigned)v, c, uc, s, us, (int)(c * s));
	}

	printf("mixed:\n");
	printf("  gcd %d %d %d\n", gcd(1071, 462), gcd(-48, 18), gcd(17, 5));
	printf("  isqrt %u %u %u %u\n", isqrt(0), isqrt(99), isqrt(1000000), isqrt(0xFFFFFFFFu));
	printf("  popcount %d %d %d\n", popcount(0), popcount(0xF0F0F0F0u), popcount(0xFFFFFFFFu));
	printf("  sum %d %d\n", sum(3, 1, 2, 3), sum(6, -1, -2, 100, 1000, 7, 8));
	{
		unsigned n = 27, steps = 0, peak = 0;
		while (n != 1) {
			n = (n & 1) ? 3 * n + 1 : n / 2;
			if (n > peak)
				peak = n;
			steps++;
		}
		printf("  collatz(27) %u steps, peak %u\n", steps, peak);
	}
	{
		unsigned h = 2166136261u;
		const char *p = "The quick brown fox jumps over the lazy dog";
		while (*p)
			h = (h ^ (unsigned char)*p++) * 16777619u;
		printf("  fnv1a %08x\n", h);
	}
	printf("format: [%5d] [%-5d] [%05d] [%+d] [% d] [%x] [%X] [%o]\n", 42, 42, -42, 42, 42, 255, 255, 8);
	/* %hd and %hhu narrow the promoted int: 70000 prints as 4464, 300 as 44. */
	printf("format: [%.3d] [%8.3d] [%c] [%5s] [%-5s|] [%.2s] [%%] [%hd] [%hhu]\n", 7, -7, 'A', "ab", "ab", "abcdef", 70000, 300);
	return 0;
}
