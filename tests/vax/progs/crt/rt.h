/* The small runtime of the compiled C programs: output formatting and the
   memory and string routines the programs and the compiler call. Built
   natively, the same programs use the host's C library instead, so both
   builds print through the same calls. */
#ifndef RT_H
#define RT_H

#ifdef __vax__
#include <stddef.h>
#include <stdarg.h>

int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int putchar(int c);
int puts(const char *s);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
char *strcpy(char *dst, const char *src);
int strcmp(const char *a, const char *b);
char *strchr(const char *s, int c);
#else
#include <stdio.h>
#include <string.h>
#endif

#endif
