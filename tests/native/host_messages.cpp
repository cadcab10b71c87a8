// Messages of host tools go to standard error, tag included.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "launcher/messages.h"

// Each public function starts a va_list, lets print_tagged write the tag and the formatted text,
// and passes on its constant result 1. No line break is added, so the format must bring its own.
static int print_tagged(const char *level, const char *fmt, va_list args)
{
    fprintf(stderr, "[VDL-%d:%s] ", (int)getpid(), level);
    vfprintf(stderr, fmt, args);
    return 1;
}

int show_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = print_tagged("ERROR", fmt, args);
    va_end(args);
    return result;
}

int show_warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = print_tagged("WARNING", fmt, args);
    va_end(args);
    return result;
}

int show_errno_error(const char *function_name, int error_number, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = print_tagged("ERROR", fmt, args);
    va_end(args);
    // The error number came in as a parameter, so the printing above cannot change it.
    fprintf(stderr, "%s: %s\n", function_name, strerror(error_number));
    return result;
}
