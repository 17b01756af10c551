/* Switch statements: dense ones become CASE tables, sparse ones compare
   chains; a small bytecode interpreter and a character classifier. */
#include "rt.h"

/* Sends chosen values through switches of different density and prints the results. day, sparse
   and offset_range map a number directly to a result, with a default for the rest. run uses a
   switch as the dispatch step of a stack machine, fed by two programs in main, and main itself
   classifies characters with grouped case labels. */
static const char *day(int d)
{
	switch (d) {
	case 0: return "sun";
	case 1: return "mon";
	case 2: return "tue";
	case 3: return "wed";
	case 4: return "thu";
	case 5: return "fri";
	case 6: return "sat";
	default: return "???";
	}
}

static int sparse(int v)
{
	switch (v) {
	case -1000: return 1;
	case 7: return 2;
	case 100: return 3;
	case 4096: return 4;
	case 65537: return 5;
	case 0x7FFFFFFF: return 6;
	default: return 0;
	}
}

/* Inputs 100 to 108 give 200, 202, -1, 7, 8, 7, 6, 7, 8; neighbours outside give 0. */
static int offset_range(int v)
{
	switch (v) {	/* a table that does not start at 0 */
	case 100: case 101: return v * 2;
	case 102: return -1;
	case 103: case 105: return 7;
	case 104: return 8;
	case 106: case 107: case 108: return v - 100;
	default: return 0;
	}
}

/* PUSH, LOAD, STORE and JNZ are followed by one operand word in the code; the others stand alone. */
enum { OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_JNZ, OP_PRINT, OP_HALT };

/* sp is the next free slot, so the top is stack[sp - 1]. Nothing is bounds-checked: a program must
   keep within 16 stack slots and 4 variables, not pop an empty stack, and end in OP_HALT. */
static void run(const int *code)
{
	int stack[16], vars[4] = {0}, sp = 0, pc = 0, steps = 0;
	for (;;) {
		int op = code[pc++];
		steps++;
		switch (op) {
		case OP_PUSH: stack[sp++] = code[pc++]; break;
		case OP_LOAD: stack[sp++] = vars[code[pc++]]; break;
		case OP_STORE: vars[code[pc++]] = stack[--sp]; break;
		case OP_ADD: sp--; stack[sp - 1] += stack[sp]; break;
		/* The right operand is on top: pushing 7 then 2 leaves 5. */
		case OP_SUB: sp--; stack[sp - 1] -= stack[sp]; break;
		case OP_MUL: sp--; stack[sp - 1] *= stack[sp]; break;
		case OP_DUP: stack[sp] = stack[sp - 1]; sp++; break;
		/* The target is an absolute index into code. It is read even when the jump is not taken,
		   so that pc moves past it. */
		case OP_JNZ: { int target = code[pc++]; if (stack[--sp] != 0) pc = target; break; }
		/* Prints the top without popping it, which lets countdown go on using the value. */
		case OP_PRINT: printf("  vm: %d\n", stack[sp - 1]); break;
		case OP_HALT: printf("  vm halted after %d steps\n", steps); return;
		default: printf("  bad op %d\n", op); return;
		}
	}
}

int main(void)
{
	/* factorial of 10 in vars[0], the count in vars[1] */
	static const int fact[] = {
		OP_PUSH, 1, OP_STORE, 0, OP_PUSH, 10, OP_STORE, 1,
		/* 8 */ OP_LOAD, 0, OP_LOAD, 1, OP_MUL, OP_STORE, 0,
		OP_LOAD, 1, OP_PUSH, 1, OP_SUB, OP_DUP, OP_STORE, 1, OP_JNZ, 8,
		OP_LOAD, 0, OP_PRINT, OP_HALT};
	/* OP_DUP gives OP_JNZ a copy to consume, so the count stays on the stack. It prints 5 down to
	   1 and halts after 1 + 5 * 5 + 1 = 27 steps. */
	static const int countdown[] = {OP_PUSH, 5, /* 2 */ OP_PRINT, OP_PUSH, 1, OP_SUB, OP_DUP, OP_JNZ, 2, OP_HALT};
	const char *text = "Hello, World! 123 (x+y)*z = 42;\tend\n";
	int i, letters = 0, digits = 0, spaces = 0, punct = 0, other = 0, upper = 0;

	for (i = -1; i <= 8; i++)
		printf("%s%c", day(i), i == 8 ? '\n' : ' ');
	{
		/* Includes near misses such as -999, 8 and 65536, which must reach the default. */
		static const int probe[] = {-1000, -999, 7, 8, 100, 4096, 65537, 0x7FFFFFFF, 0, 65536};
		printf("sparse:");
		for (i = 0; i < 10; i++)
			printf(" %d", sparse(probe[i]));
		printf("\n");
	}
	printf("offset:");
	for (i = 98; i <= 110; i++)
		printf(" %d", offset_range(i));
	printf("\n");
	for (i = 0; text[i]; i++) {
		switch (text[i]) {
		case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'H': case 'I':
		case 'J': case 'K': case 'L': case 'M': case 'N': case 'O': case 'P': case 'Q': case 'R':
		case 'S': case 'T': case 'U': case 'V': case 'W': case 'X': case 'Y': case 'Z':
			/* A capital counts in both totals, so letters includes upper: here 16 letters, 2 of
			   them upper. */
			upper++;
			/* fall through */
		case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i':
		case 'j': case 'k': case 'l': case 'm': case 'n': case 'o': case 'p': case 'q': case 'r':
		case 's': case 't': case 'u': case 'v': case 'w': case 'x': case 'y': case 'z':
			letters++;
			break;
		case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
		case '9':
			digits++;
			break;
		case ' ': case '\t': case '\n':
			spaces++;
			break;
		case '!': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
			punct++;
			break;
		default:
			other++;
		}
	}
	printf("classes: %d letters (%d upper), %d digits, %d spaces, %d punct, %d other\n", letters, upper,
	       digits, spaces, punct, other);
	/* Four setup steps, ten rounds of ten and three closing steps make 107; it prints 3628800. */
	run(fact);
	run(countdown);
	return 0;
}
