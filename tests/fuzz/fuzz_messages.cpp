// Messages are not shown while fuzzing: the reader's reports are the expected
// outcome of most inputs.
#include "launcher/messages.h"

int show_error(const char *fmt, ...)
{
    (void)fmt;
    return 0;
}

int show_errno_error(const char *function_name, int error_number, const char *fmt, ...)
{
    (void)function_name;
    (void)error_number;
    (void)fmt;
    return 0;
}
