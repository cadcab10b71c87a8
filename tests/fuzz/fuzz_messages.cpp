// Messages are not shown while fuzzing: the reader's reports are the expected
// outcome of most inputs. Their formatting still runs.
#include "launcher/messages.h"

int message_output(const wchar_t *caption, const wchar_t *text, unsigned int style)
{
    (void)caption;
    (void)text;
    (void)style;
    return 0;
}

int message_output_ansi(const char *caption, const char *text, unsigned int style)
{
    (void)caption;
    (void)text;
    (void)style;
    return 0;
}
