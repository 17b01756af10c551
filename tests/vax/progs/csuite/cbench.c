/* The compiled-C workload of the benchmark (and a member of the suite at
   its default size): passes over a mix of sorting, a sieve, string and
   block moves, record copies, a switch-driven interpreter and hashing.
   On the VAX a nonzero longword at 0x110000 (past the output area) sets the number of passes. */
#include "rt.h"

struct item { char key[12]; int value; unsigned short tag; };

static int data[256];
static unsigned char marks[2048];
static struct item items[32], copies[32];
static char text[512];

static void sort(int *a, int lo, int hi)
{
	while (lo < hi) {
		int i = lo, j = hi, p = a[(lo + hi) >> 1];
		while (i <= j) {
			while (a[i] < p) i++;
			while (a[j] > p) j--;
			if (i <= j) {
				int t = a[i];
				a[i++] = a[j];
				a[j--] = t;
			}
		}
		if (j - lo < hi - i) {
			sort(a, lo, j);
			lo = i;
		} else {
			sort(a, i, hi);
			hi = j;
		}
	}
}

static int primes(void)
{
	int i, j, n = 0;
	memset(marks, 0, sizeof marks);
	for (i = 2; i < 2048; i++)
		if (!marks[i]) {
			n++;
			for (j = i + i; j < 2048; j += i)
				marks[j] = 1;
		}
	return n;
}

static unsigned interp(unsigned x)
{
	static const unsigned char prog[] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 5, 7, 0, 2, 4, 6};
	unsigned acc = x;
	int i;
	for (i = 0; i < 64; i++) {
		switch (prog[i & 15]) {
		case 0: acc += 0x9E3779B9u; break;
		case 1: acc ^= acc >> 7; break;
		case 2: acc *= 5; break;
		case 3: acc ^= acc << 9; break;
		case 4: acc = (acc << 3) | (acc >> 29); break;
		case 5: acc -= (unsigned)i; break;
		case 6: acc = acc / 3 + 1; break;
		case 7: acc ^= 0xA5A5A5A5u; break;
		}
	}
	return acc;
}

static unsigned pass(unsigned seed)
{
	unsigned sum = 0, s = seed;
	int i;
	for (i = 0; i < 256; i++) {
		s = s * 1103515245u + 12345u;
		data[i] = (int)(s >> 11) - (1 << 19);
	}
	sort(data, 0, 255);
	for (i = 0; i < 256; i += 17)
		sum += (unsigned)data[i];
	sum += (unsigned)primes();
	for (i = 0; i < 32; i++) {
		struct item *it = &items[i];
		memcpy(it->key, "item-000000", 12);
		it->key[8] = (char)('0' + i / 10);
		it->key[9] = (char)('0' + i % 10);
		it->value = (int)(s >> (i & 15));
		it->tag = (unsigned short)i;
		copies[31 - i] = *it;
	}
	for (i = 0; i < 32; i++)
		sum += (unsigned)(memcmp(copies[i].key, items[31 - i].key, 12) == 0) + copies[i].tag;
	for (i = 0; i < 16; i++) {
		memset(text, 'a' + i, sizeof text - 1);
		text[sizeof text - 1] = 0;
		text[100 + i * 20] = 0;
		sum += (unsigned)strlen(text);
		memmove(text + 1, text, 200);
		sum += (unsigned char)text[150];
	}
	sum ^= interp(s);
	return sum;
}

int main(void)
{
	unsigned passes = 3, total = 0, i;
#ifdef __vax__
	if (*(volatile unsigned *)0x110000 != 0)
		passes = *(volatile unsigned *)0x110000;
#endif
	for (i = 0; i < passes; i++)
		total = total * 31 + pass(i);
	printf("%u passes: %08x\n", passes, total);
	return 0;
}
