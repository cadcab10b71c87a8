// Messages of the archive reader in vandrel-pack (both builds): on standard
// error, tagged with their level, as a console tool shows them.
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#define process_id _getpid
#else
#include <unistd.h>
#define process_id getpid
#endif

#include "launcher/messages.h"
#include "platform/platform.h"

int message_output(const wchar_t *caption, const wchar_t *text, unsigned int style)
{
    (void)caption;
    char *converted = wide_to_utf8(text, NULL, 0);
    int result = message_output_ansi(NULL, converted != NULL ? converted : "<unconvertible>\n", style);
    free(converted);
    return result;
}

int message_output_ansi(const char *caption, const char *text, unsigned int style)
{
    (void)caption;
    fprintf(stderr, "[VDL-%d:%s] %s", (int)process_id(), style == VDL_MESSAGE_STYLE_WARNING ? "WARNING" : "ERROR", text);
    return 1;
}
