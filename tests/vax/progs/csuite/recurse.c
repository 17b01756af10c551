/* Recursion: deep and branching call trees through CALLS and RET, with
   arguments on the stack, saved registers and values returned in R0. */
#include "rt.h"

/* Exercises recursion of several shapes and prints what comes back. Most functions pass their
   whole state in arguments, but hanoi counts in moves and descend records its deepest argument in
   depth_max; main prints both after the calls. fib branches twice per level and returns n itself
   below 2. */
static int fib(int n)
{
	return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* Both arguments must be nonnegative, or the base cases are missed. The inner call's result
   becomes the outer n, so (3,3) reaches 61. */
static int ackermann(int m, int n)
{
	if (m == 0)
		return n + 1;
	if (n == 0)
		return ackermann(m - 1, 1);
	return ackermann(m - 1, ackermann(m, n - 1));
}

static int moves;
static void hanoi(int n, int from, int to, int via)
{
	if (n == 0)
		return;
	hanoi(n - 1, from, via, to);
	moves++;
	/* Prints only the large discs: for 10 discs that is three lines, while moves counts all 1023. */
	if (n >= 9)
		printf("  move disc %d from %d to %d\n", n, from, to);
	hanoi(n - 1, via, to, from);
}

/* Counts placements from row down. cols, d1 and d2 hold the occupied columns and diagonals; they
   are passed by value, so backtracking has nothing to undo. */
static int queens(int row, int n, unsigned cols, unsigned d1, unsigned d2)
{
	int count = 0, c;
	if (row == n)
		return 1;
	for (c = 0; c < n; c++) {
		/* row - c can be as low as 1 - n, so n - 1 is added to keep the shift count nonnegative. */
		unsigned a = 1u << c, b = 1u << (row + c), d = 1u << (row - c + n - 1);
		if ((cols & a) || (d1 & b) || (d2 & d))
			continue;
		count += queens(row + 1, n, cols | a, d1 | b, d2 | d);
	}
	return count;
}

static int is_odd(unsigned n);
static int is_even(unsigned n) { return n == 0 ? 1 : is_odd(n - 1); }
static int is_odd(unsigned n) { return n == 0 ? 0 : is_even(n - 1); }

/* Needs a nonempty range. The pivot's value, and later the swapped elements, stop both scans
   inside it. */
static void quicksort(int *a, int lo, int hi)
{
	int i = lo, j = hi, pivot = a[(lo + hi) / 2];
	while (i <= j) {
		while (a[i] < pivot) i++;
		while (a[j] > pivot) j--;
		if (i <= j) {
			int t = a[i];
			a[i] = a[j];
			a[j] = t;
			i++;
			j--;
		}
	}
	if (lo < j) quicksort(a, lo, j);
	if (i < hi) quicksort(a, i, hi);
}

static void reverse(char *s, int lo, int hi)
{
	char t;
	if (lo >= hi)
		return;
	t = s[lo];
	s[lo] = s[hi];
	s[hi] = t;
	reverse(s, lo + 1, hi - 1);
}

/* Many arguments and locals across a deep chain */
static int chain(int depth, int a, int b, int c, int d, int e, int f)
{
	int local[8], i, r;
	for (i = 0; i < 8; i++)
		local[i] = a * i + b - c + (d ^ e) + f * depth;
	if (depth == 0)
		return local[3] + local[7];
	r = chain(depth - 1, b, c, d, e, f, a + depth);
	/* local is read after the deeper call returns, so the frame must survive it. The difference is
	   -3a or, when the index wraps, 5a: depth 6 uses elements 6 and 1. */
	return r + local[depth & 7] - local[(depth + 3) & 7];
}

static int depth_max;
static int descend(int n)
{
	char pad[64];
	pad[n & 63] = (char)n;
	if (n > depth_max)
		depth_max = n;
	/* The addition follows the call, so all frames stay live; descend(2000) adds 1 per odd n and
	   returns 1000. */
	return n == 0 ? pad[0] : descend(n - 1) + (pad[n & 63] & 1);
}

int main(void)
{
	int i;
	int data[40];
	unsigned s = 7;
	char word[] = "recursion on a VAX";

	printf("fib:");
	for (i = 0; i <= 24; i += 3)
		printf(" %d", fib(i));
	printf("\n");
	printf("ackermann(2,3)=%d ackermann(3,3)=%d\n", ackermann(2, 3), ackermann(3, 3));
	hanoi(10, 1, 3, 2);
	printf("hanoi(10): %d moves\n", moves);
	for (i = 4; i <= 8; i++)
		printf("queens(%d) = %d\n", i, queens(0, i, 0, 0, 0));
	printf("even(1001)=%d odd(1001)=%d even(2000)=%d\n", is_even(1001), is_odd(1001), is_even(2000));
	for (i = 0; i < 40; i++) {
		s = s * 69069u + 1;
		/* The shift leaves 24 bits, so the int is nonnegative and the result lies in -500 to 499. */
		data[i] = (int)(s >> 8) % 1000 - 500;
	}
	quicksort(data, 0, 39);
	printf("sorted:");
	for (i = 0; i < 40; i++)
		printf(" %d", data[i]);
	printf("\n");
	reverse(word, 0, (int)strlen(word) - 1);
	printf("reversed: %s\n", word);
	printf("chain: %d %d\n", chain(10, 1, 2, 3, 4, 5, 6), chain(25, -7, 11, 13, 0x55, 0x33, 9));
	printf("descend: %d (depth %d)\n", descend(2000), depth_max);
	return 0;
}
