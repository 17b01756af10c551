/* Arrays: a sieve, matrix products, searching and sorting, pointer walks,
   multi-dimensional indexing and a table of function pointers. */
#include "rt.h"

/* Runs a chain of array exercises in main, some of which feed the next. The sieve must be complete
   before the first primes are listed from it. The generated values in sorted must be in ascending
   order before bsearch_int is called, and the histogram and the pointer walk then read the same
   array. */
#define N 6

static unsigned char sieve[3000];
static int mat_a[N][N], mat_b[N][N], mat_c[N][N];

static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int maxi(int a, int b) { return a > b ? a : b; }
static int (*const ops[])(int, int) = {add, sub, mul, maxi};

/* Needs a in ascending order. Returns an index holding key, not necessarily the first among
   duplicates, or -1; an empty array gives -1 at once. */
static int bsearch_int(const int *a, int n, int key)
{
	int lo = 0, hi = n - 1;
	while (lo <= hi) {
		int mid = (lo + hi) >> 1;
		if (a[mid] == key)
			return mid;
		if (a[mid] < key)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return -1;
}

int main(void)
{
	int i, j, k, count = 0, last = 0;
	int sorted[64];
	short hist[10] = {0};
	unsigned s = 12345;
	long cube[4][5][6];

	/* An entry still zero when i reaches it has no smaller divisor, so i is prime. */
	for (i = 2; i < 3000; i++)
		if (!sieve[i]) {
			count++;
			last = i;
			for (j = i * 2; j < 3000; j += i)
				sieve[j] = 1;
		}
	printf("primes below 3000: %d, largest %d\n", count, last);
	printf("first primes:");
	for (i = 2, k = 0; k < 15; i++)
		if (!sieve[i]) {
			printf(" %d", i);
			k++;
		}
	printf("\n");

	for (i = 0; i < N; i++)
		for (j = 0; j < N; j++) {
			mat_a[i][j] = i * N + j - 7;
			mat_b[i][j] = (i == j) * 2 + (i + 2 * j) % 5;
		}
	for (i = 0; i < N; i++)
		for (j = 0; j < N; j++) {
			int acc = 0;
			for (k = 0; k < N; k++)
				acc += mat_a[i][k] * mat_b[k][j];
			mat_c[i][j] = acc;
		}
	for (i = 0; i < N; i++) {
		printf("  row %d:", i);
		for (j = 0; j < N; j++)
			printf(" %5d", mat_c[i][j]);
		printf("\n");
	}

	for (i = 0; i < 64; i++) {
		s = s * 1664525u + 1013904223u;
		/* Keeps the top 12 bits, so values lie in 0 to 4095. The histogram index depends on it:
		   4095 * 10 / 4096 is 9, the last bucket. */
		sorted[i] = (int)(s >> 20);
	}
	for (i = 1; i < 64; i++) {	/* insertion sort */
		int v = sorted[i];
		/* j >= 0 must be tested first, or a new smallest value would read sorted[-1]. */
		for (j = i - 1; j >= 0 && sorted[j] > v; j--)
			sorted[j + 1] = sorted[j];
		sorted[j + 1] = v;
	}
	printf("sorted ends: %d %d %d ... %d %d\n", sorted[0], sorted[1], sorted[2], sorted[62], sorted[63]);
	printf("search: %d %d %d\n", bsearch_int(sorted, 64, sorted[17]), bsearch_int(sorted, 64, sorted[63]),
	       bsearch_int(sorted, 64, -5));
	for (i = 0; i < 64; i++)
		hist[sorted[i] * 10 / 4096]++;
	printf("histogram:");
	for (i = 0; i < 10; i++)
		printf(" %d", hist[i]);
	printf("\n");

	{
		int *p = sorted, *end = sorted + 64, odd = 0;
		while (p < end)
			odd += *p++ & 1;
		printf("odd values: %d, pointer span %d\n", odd, (int)(end - sorted));
	}
	for (i = 0; i < 4; i++)
		for (j = 0; j < 5; j++)
			for (k = 0; k < 6; k++)
				cube[i][j][k] = i * 100 + j * 10 + k;
	printf("cube: %ld %ld %ld\n", cube[3][4][5], cube[1][2][3], cube[2][0][1]);
	printf("ops:");
	/* Results follow the table order: 12, 22, -85, 17. */
	for (i = 0; i < 4; i++)
		printf(" %d", ops[i](17, -5));
	printf("\n");
	return 0;
}
