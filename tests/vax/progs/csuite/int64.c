/* 64-bit arithmetic: the compiler's inline sequences (EMUL, ASHQ, EXTZV,
   ADWC, SBWC) and the division helpers of its support library. */
#include "rt.h"

/* Prints 64-bit results from fixed inputs chosen to stay in range where the type is signed.
   isqrt64 and powmod work in unsigned 64-bit values and keep no state, while main steps through
   products, sums, division, shifts and comparisons. */
typedef long long i64;
typedef unsigned long long u64;

/* For 10, bit starts at 4: n becomes 6 and r 4, then bit 1 fits (6 >= 5) and r becomes 3. */
static u64 isqrt64(u64 n)
{
	u64 r = 0, bit = 1ull << 62;
	while (bit > n)
		bit >>= 2;
	while (bit) {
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

/* Square and multiply, one bit of e per round. m must be nonzero and at most 2^32, so that a
   product of two residues fits in 64 bits. powmod(3, 5, 7) takes r through 3 to 12 % 7 = 5. */
static u64 powmod(u64 b, u64 e, u64 m)
{
	u64 r = 1;
	b %= m;
	while (e) {
		if (e & 1)
			r = r * b % m;
		b = b * b % m;
		e >>= 1;
	}
	return r;
}

int main(void)
{
	static const i64 sv[] = {1, -1, 7, -7, 1000000007LL, -123456789012345LL, 0x7FFFFFFFFFFFFFFFLL, 3};
	u64 f = 1, x = 0x123456789ABCDEFull;
	i64 a = 0, b = 1;
	int i, j;

	/* 20! is the largest factorial that fits in 64 bits. */
	for (i = 1; i <= 20; i++)
		f *= (u64)i;
	printf("20! = %llu\n", f);
	for (i = 0; i < 90; i++) {
		i64 t = a + b;
		a = b;
		b = t;
	}
	printf("fib(90) = %lld\n", a);
	for (i = 0; i < 8; i++)
		for (j = 0; j < 8; j++)
			if ((i + j) % 3 == 1)
				printf("  %lld / %lld = %lld rem %lld\n", sv[i], sv[j], sv[i] / sv[j], sv[i] % sv[j]);
	for (i = 0; i < 8; i++) {
		x = x * 6364136223846793005ull + 1442695040888963407ull;
		printf("  lcg %016llx >>%2d %016llx <<%2d %016llx %llu\n", x, i * 9, x >> (i * 9), i * 7,
		       x << (i * 7), x % 1000000007ull);
	}
	printf("signed shifts %lld %lld %llx\n", -1000000000000LL >> 5, -1LL >> 63, (u64)(-1000000000000LL) >> 40);
	printf("isqrt %llu %llu\n", isqrt64(1000000000000000000ull), isqrt64(0xFFFFFFFFFFFFFFFFull));
	printf("powmod %llu %llu\n", powmod(2, 1000000, 1000000007ull), powmod(123456789, 987654321, 998244353ull));
	printf("compare %d %d %d\n", (i64)-1 < (i64)1, (u64)-1 < (u64)1, 0x100000000LL > 0xFFFFFFFFLL);
	/* The casts widen an operand before the multiplication; without them the product would be
	   formed in 32 bits. */
	printf("mixed %lld %llu %lld\n", (i64)0x7FFFFFFF * 0x7FFFFFFF, (u64)0xFFFFFFFFu * 0xFFFFFFFFu,
	       (i64)(-5) * 3000000000LL);
	printf("widths [%20lld] [%-20lld] [%020llx]\n", -12345678901LL, 12345678901LL, 0xABCDEF0123ull);
	return 0;
}
