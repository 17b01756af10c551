/* String functions and block moves as the compiler uses them: calls to
   the runtime (MOVC3, MOVC5, CMPC3, LOCC inside) and inline copies and
   clears of known sizes. */
#include "rt.h"

/* Runs string and memory calls on known text and prints lengths, offsets and signs. buf carries
   one string through caesar twice, 13 + 13 being a full turn of 26, and is then compared with the
   original. big serves the long-block steps, which depend on the position of its single 'y'. */
static char buf[300];
/* Longer than 65535 bytes, the most a 16-bit length operand of a VAX string instruction can give. */
static char big[70000];

/* Shifts letters in place; k must not be negative, since % would then give a negative offset. 'x'
   by 13 is 36 % 26 = 10, 'k'. */
static void caesar(char *s, int k)
{
	for (; *s; s++) {
		if (*s >= 'a' && *s <= 'z')
			*s = (char)('a' + (*s - 'a' + k) % 26);
		else if (*s >= 'A' && *s <= 'Z')
			*s = (char)('A' + (*s - 'A' + k) % 26);
	}
}

static int words(const char *s)
{
	int n = 0, in = 0;
	for (; *s; s++) {
		if (*s == ' ' || *s == '\t' || *s == '\n')
			in = 0;
		else if (!in) {
			in = 1;
			n++;
		}
	}
	return n;
}

static char *itoa(int v, char *out)
{
	char tmp[16];
	int n = 0, neg = v < 0;
	/* Negating as unsigned also works for the most negative int, whose magnitude does not fit in
	   int. */
	unsigned u = neg ? 0u - (unsigned)v : (unsigned)v;
	/* Digits come out lowest first and are reversed below; testing at the end makes 0 yield one
	   digit. */
	do {
		tmp[n++] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (neg)
		tmp[n++] = '-';
	for (int i = 0; i < n; i++)
		out[i] = tmp[n - 1 - i];
	out[n] = 0;
	return out;
}

struct msg { char text[40]; int len; };

int main(void)
{
	const char *pangram = "The quick brown fox jumps over the lazy dog";
	char a[64], b[64];
	struct msg m1, m2;
	int i;

	strcpy(buf, pangram);
	printf("len %d words %d\n", (int)strlen(buf), words(buf));
	caesar(buf, 13);
	printf("rot13 %s\n", buf);
	caesar(buf, 13);
	printf("back %s %d\n", buf, strcmp(buf, pangram));

	printf("strchr %d memchr %d\n", (int)(strchr(pangram, 'x') - pangram),
	       (int)((const char *)memchr(pangram, 'z', 43) - pangram));
	/* 'q' is at index 4, just past the 4 bytes searched. */
	printf("absent %d %d\n", strchr(pangram, '#') == 0, memchr(pangram, 'q', 4) == 0);

	static const char *pairs[][2] = {{"apple", "apples"}, {"abc", "abd"}, {"same", "same"}, {"b", "a"},
					 {"", "x"}, {"\x80", "\x01"}};
	for (i = 0; i < 6; i++) {
		int c = strcmp(pairs[i][0], pairs[i][1]);
		/* The + 1 takes in the terminator, so "apple" and "apples" differ at index 5. */
		int d = memcmp(pairs[i][0], pairs[i][1], strlen(pairs[i][0]) + 1);
		/* Only the sign is printed, because C does not fix the magnitude. */
		printf("cmp \"%s\" \"%s\": %d %d\n", pairs[i][0], pairs[i][1], c < 0 ? -1 : c > 0, d < 0 ? -1 : d > 0);
	}

	memset(a, '-', sizeof a);
	memcpy(a + 5, "middle", 6);
	a[20] = 0;
	printf("memset/memcpy [%s]\n", a);
	strcpy(b, "0123456789abcdefghij");
	/* The ranges overlap, so memmove is required; the result is 0120123456789defghij. */
	memmove(b + 3, b, 10);
	printf("memmove up [%s]\n", b);
	memmove(b, b + 5, 10);
	printf("memmove down [%s]\n", b);

	/* copies and clears whose sizes the compiler knows */
	__builtin_memcpy(m1.text, "a message of known size", 24);
	m1.len = 23;
	m2 = m1;
	m2.text[0] = 'A';
	__builtin_memset(m1.text + 10, '.', 6);
	printf("struct copy [%s] [%s] %d\n", m2.text, m1.text, m2.len);

	/* a long block: more than one piece for the string instructions */
	memset(big, 'x', sizeof big);
	big[sizeof big - 1] = 0;
	big[12345] = 'y';
	printf("big len %d at %d\n", (int)strlen(big), (int)((char *)memchr(big, 'y', sizeof big) - big));
	memmove(big + 1, big, 69000);
	/* The 'y' has moved to 12346. The comparison ends one byte short of it and gives 0. */
	printf("big shifted: %c%c %d\n", big[12345], big[12346], memcmp(big, big + 1, 12345));

	for (i = -3; i <= 3; i++) {
		char out[16];
		printf("%s%c", itoa(i * 123456, out), i == 3 ? '\n' : ',');
	}
	return 0;
}
