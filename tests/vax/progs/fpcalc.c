/* Double-precision arithmetic for comparing the simulator with the host:
   the same source is built for the VAX with D-float doubles (default) and
   G-float doubles (-mg), and natively. The VAX builds leave the results in
   fp_results[], print them on the console terminal and halt; the native
   build prints them.

   Everything is in main with static inline helpers, so the VAX code needs
   no procedure calls. The arithmetic goes through ADD, SUB, MUL and DIV:
   plain operators on the VAX; natively they also note when the exact result
   lay exactly halfway between two doubles (the VAX rounds such a tie away
   from zero, the host to even), and the native output marks each result
   whose computation met a tie. */

#define NRES 48

#ifdef NATIVE
#include <math.h>
#include <stdio.h>
#include <string.h>

static int fp_tie;

/* err is the exact result minus r: a tie when it is half the gap to the
   neighbour on its side. */
static void check_tie(double r, double err) {
    if (err == 0) return;
    double gap = nextafter(r, err > 0 ? INFINITY : -INFINITY) - r;
    if (2 * fabs(err) == fabs(gap)) fp_tie = 1;
}
static double add_(double a, double b) {
    double s = a + b, bb = s - a;
    check_tie(s, (a - (s - bb)) + (b - bb));
    return s;
}
static double mul_(double a, double b) {
    double p = a * b;
    check_tie(p, fma(a, b, -p));
    return p;
}
static double div_(double a, double b) {
    double q = a / b, r = fma(-q, b, a);  /* exact remainder */
    if (r != 0) {
        double gap = nextafter(q, (r > 0) == (b > 0) ? INFINITY : -INFINITY) - q;
        if (fabs(2 * r) == fabs(gap * b)) fp_tie = 1;
    }
    return q;
}
#define ADD(a, b) add_((a), (b))
#define SUB(a, b) add_((a), -(b))
#define MUL(a, b) mul_((a), (b))
#define DIV(a, b) div_((a), (b))
#else
#define ADD(a, b) ((a) + (b))
#define SUB(a, b) ((a) - (b))
#define MUL(a, b) ((a) * (b))
#define DIV(a, b) ((a) / (b))

/* The console terminal's transmitter: TXCS (processor register 34) shows
   DONE (bit 7) once the last character has gone out; TXDB (35) takes the
   next one. */
static inline __attribute__((always_inline)) void console_put(int c) {
    unsigned csr;
    do
        __asm__ volatile("mfpr $34,%0" : "=g"(csr));
    while (!(csr & 0x80));
    __asm__ volatile("mtpr %0,$35" : : "g"(c) : "memory");
}

static inline __attribute__((always_inline)) void console_hex(unsigned v) {
    for (int shift = 28; shift >= 0; shift -= 4) console_put("0123456789abcdef"[(v >> shift) & 15]);
}
#endif

double fp_results[NRES] = {1.0};  /* in .data: a fixed place in the image */
int fp_count = 1;
#ifdef NATIVE
int fp_ties[NRES];
#endif

static inline __attribute__((always_inline)) void put(double v) {
#ifdef NATIVE
    fp_ties[fp_count] = fp_tie;
    fp_tie = 0;
#endif
    fp_results[fp_count++] = v;
}

static inline __attribute__((always_inline)) double newton_sqrt(double x) {
    double r = x > 1.0 ? DIV(x, 2.0) : 1.0;
    for (int i = 0; i < 40; i++) r = DIV(ADD(r, DIV(x, r)), 2.0);
    return r;
}

static inline __attribute__((always_inline)) double sine(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 20; k++) {
        term = DIV(MUL(MUL(-term, x), x), (double)((2 * k) * (2 * k + 1)));
        sum = ADD(sum, term);
    }
    return sum;
}

static inline __attribute__((always_inline)) double expo(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 30; k++) {
        term = DIV(MUL(term, x), (double)k);
        sum = ADD(sum, term);
    }
    return sum;
}

int main(void) {
    volatile double one = 1.0, seven = 7.0;
    double a = DIV(one, 3.0), b = DIV(2.0, seven);
    put(a);
    put(b);
    put(ADD(a, b));
    put(SUB(a, b));
    put(SUB(b, a));
    put(MUL(a, b));
    put(DIV(a, b));
    put(DIV(b, a));

    double h = 0.0;
    for (int i = 1; i <= 1000; i++) h = ADD(h, DIV(1.0, (double)i));
    put(h);

    double p = 1.0;
    for (int i = 1; i <= 20; i++) p = MUL(p, ADD(1.0, DIV(1.0, (double)(i * i))));
    put(p);

    put(newton_sqrt(2.0));
    put(newton_sqrt(12345.678));
    put(sine(0.5));
    put(sine(-1.25));
    put(expo(1.0));
    put(expo(-3.5));

    volatile int n1 = 123456789, n2 = -98765;
    put((double)n1);
    put(DIV((double)n2, 3.0));
    double big = 1.0;
    for (int i = 0; i < 30; i++) big = MUL(big, 10.0);
    put(big);
    put(DIV(1.0, big));
    put(ADD(MUL(big, 1e-15), 0.125));

    volatile double t = 1234.5678;
    put((double)(int)t);
    put((double)(int)(-t));
    put((double)(int)MUL(t, 1000.0));

    double money = 1000.0;
    for (int m = 0; m < 120; m++) money = ADD(money, MUL(money, DIV(0.05, 12.0)));
    put(money);

    double s = 0.0;
    for (int i = 0; i < 10; i++) s = ADD(s, 0.1);
    put(s);

    /* Single operations on values with few significant bits: exact, or an
       exact tie. */
    volatile double x3 = 3.0, x5 = 5.0, xq = 0.75;
    put(MUL(x3, x5));
    put(DIV(x5, 16.0));
    put(ADD(xq, 1.0));
    put(ADD(DIV(one, x3), 1.0));
    put(MUL(x3, xq));

    /* The last result is one exact tie: 1 + 2^-53. */
    volatile double half_ulp = 1.1102230246251565e-16;
    put(ADD(one, half_ulp));

#ifdef NATIVE
    for (int i = 0; i < fp_count; i++) {
        unsigned long long bits;
        memcpy(&bits, &fp_results[i], 8);
        printf("%2d %016llx %.17g %d\n", i, bits, fp_results[i], fp_ties[i]);
    }
    return 0;
#else
    /* Each result as the native build numbers it, then the 64 bits of the
       VAX double with its first 16-bit word (sign, exponent and the high
       fraction bits) most significant. */
    for (int i = 0; i < fp_count; i++) {
        union {
            double d;
            unsigned l[2];
        } u = {fp_results[i]};
        int tens = 0, ones = i;  /* i < 100; no division helper needed */
        while (ones >= 10) {
            ones -= 10;
            tens++;
        }
        console_put(tens ? '0' + tens : ' ');
        console_put('0' + ones);
        console_put(' ');
        console_hex(u.l[0] << 16 | u.l[0] >> 16);
        console_hex(u.l[1] << 16 | u.l[1] >> 16);
        console_put('\n');
    }
    __asm__ volatile("halt");
    __builtin_unreachable();
#endif
}
