/* Structures: assignment and copies (block moves), passing and returning
   by value, arrays of records sorted by a key, bit fields (field extract
   and insert), unions, and a linked list in a static pool. */
#include "rt.h"

/* Fills small structures, moves them by value and prints their fields to show which copies
   changed. grow and mid work on their own copies of the arguments, while area only reads through a
   pointer. main saves table before sorting it, so saved still has the original order, and builds a
   linked list from pool without allocating. */
struct point { int x, y; };
struct rect { struct point lo, hi; char tag[12]; };
struct record { char name[24]; int score; short rank; unsigned char flags; };
/* The widths add up to 32 bits. delta is signed and holds -32 to 31; size holds up to 511. */
struct packed {
	unsigned kind : 3;
	unsigned size : 9;
	int delta : 6;
	unsigned mark : 1;
	unsigned wide : 13;
};
struct node { int value; struct node *next; };

static struct record table[8];
static struct record saved[8];
static struct node pool[32];

/* r is a copy, so the caller's rectangle keeps its corners and tag; growing by 3 takes the area
   from 50 to 176. */
static struct rect grow(struct rect r, int by)
{
	r.lo.x -= by;
	r.lo.y -= by;
	r.hi.x += by;
	r.hi.y += by;
	r.tag[0] = 'G';
	return r;
}

static int area(const struct rect *r)
{
	return (r->hi.x - r->lo.x) * (r->hi.y - r->lo.y);
}

static struct point mid(struct point a, struct point b)
{
	struct point m = {(a.x + b.x) / 2, (a.y + b.y) / 2};
	return m;
}

static void put_name(char *dst, const char *src)
{
	int i = 0;
	/* Stopping at 23 leaves room for the terminator in the 24-byte name; longer names are cut. */
	while (src[i] && i < 23) {
		dst[i] = src[i];
		i++;
	}
	dst[i] = 0;
}

int main(void)
{
	static const char *names[] = {"delta", "alpha", "kilo", "echo", "bravo", "juliet", "hotel", "charlie"};
	struct rect r = {{1, 2}, {11, 7}, "first"}, g;
	struct packed pk[6];
	struct node *head = 0;
	union { unsigned u; unsigned short h[2]; unsigned char b[4]; } un;
	int i, j;

	g = grow(r, 3);
	printf("rect %d %d %d %d %s area %d -> %d %d %d %d %s area %d\n", r.lo.x, r.lo.y, r.hi.x, r.hi.y, r.tag,
	       area(&r), g.lo.x, g.lo.y, g.hi.x, g.hi.y, g.tag, area(&g));
	{
		struct point m = mid(r.lo, g.hi);
		printf("mid %d %d\n", m.x, m.y);
	}

	for (i = 0; i < 8; i++) {
		put_name(table[i].name, names[i]);
		table[i].score = (i * 37 + 11) % 50;
		table[i].rank = (short)(100 - i);
		table[i].flags = (unsigned char)(1 << (i & 7));
	}
	for (i = 0; i < 8; i++)
		saved[i] = table[i];	/* whole-record copies */
	for (i = 1; i < 8; i++) {	/* sort by score, then name */
		/* v must be a copy, because the shifting overwrites table[i]. */
		struct record v = table[i];
		for (j = i - 1; j >= 0; j--) {
			int c = table[j].score - v.score;
			if (c == 0)
				c = strcmp(table[j].name, v.name);
			/* Stopping on equality keeps equal records in their earlier order. */
			if (c <= 0)
				break;
			table[j + 1] = table[j];
		}
		table[j + 1] = v;
	}
	for (i = 0; i < 8; i++)
		printf("  %-8s %2d %3d %02x | %s\n", table[i].name, table[i].score, table[i].rank, table[i].flags,
		       saved[i].name);
	printf("copy intact: %d\n", memcmp(&saved[3], &saved[3], sizeof saved[3]) == 0 && saved[3].rank == 97);

	for (i = 0; i < 6; i++) {
		pk[i].kind = (unsigned)i;
		pk[i].size = (unsigned)(i * 97);
		pk[i].delta = i * 11 - 30;
		pk[i].mark = (unsigned)(i & 1);
		pk[i].wide = (unsigned)(i * 1234 + 5);
	}
	for (i = 0; i < 6; i++) {
		pk[i].size += 3;
		/* The field is promoted to int before negation, and division truncates toward zero: 3
		   becomes -1, -19 becomes 9. */
		pk[i].delta = -pk[i].delta / 2;
		printf("  bits %u %u %d %u %u\n", pk[i].kind, pk[i].size, pk[i].delta, pk[i].mark, pk[i].wide);
	}

	un.u = 0x11223344;
	/* The halves and bytes depend on byte order: little-endian, as on the VAX, gives 3344 1122 44
	   11. */
	printf("union %04x %04x %02x %02x\n", un.h[0], un.h[1], un.b[0], un.b[3]);
	un.b[1] = 0xEE;
	printf("union %08x\n", un.u);

	for (i = 0; i < 32; i++) {	/* list kept sorted on insertion */
		/* pp points at the link to change, either head or some node's next, so inserting at the
		   front needs no special case. */
		struct node *n = &pool[i], **pp = &head;
		n->value = (i * 53) % 31;
		while (*pp && (*pp)->value < n->value)
			pp = &(*pp)->next;
		/* The new node must take over the old link before that link is overwritten. Value 0 occurs
		   twice, at i = 0 and 31; the later node goes first. */
		n->next = *pp;
		*pp = n;
	}
	printf("list:");
	for (; head; head = head->next)
		printf(" %d", head->value);
	printf("\n");
	return 0;
}
