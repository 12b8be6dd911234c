// Compiler annotations shared by the whole code base: printf-style format
// checking, rare paths and symbol visibility.
#pragma once

// Marks a printf-style function: fmt is the 1-based position of the format,
// args the position of the first variadic argument (0 for a va_list).
#define KRA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Marks a function that runs only on a rare failure path: kept out of line,
// so the code around its calls stays small and fast.
#define KRA_COLD __attribute__((noinline, cold))

#define KRA_EXPORT __attribute__((visibility("default")))
#define KRA_HIDDEN __attribute__((visibility("hidden")))
