// The format attribute of our printf-like functions, so that the compiler checks their arguments
// as the C library prints them. MinGW builds print through MinGW's own C99 printf (%zu, %lld),
// whose archetype is gnu_printf; `printf` there would mean the Microsoft runtime's.
#pragma once

#if defined(__MINGW32__)
#define KLT50_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define KLT50_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif
