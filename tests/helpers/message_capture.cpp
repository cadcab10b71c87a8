// Recording replacement of the message output.
#include "message_capture.h"

#include <stdlib.h>

#include "launcher/messages.h"
#include "platform/platform.h"

// Both output functions append to one list that lives as long as the process, so a test clears it
// before the step it checks. Wide text is stored as UTF-8, ANSI text byte for byte.
std::vector<CAPTURED_MESSAGE> &captured_messages()
{
    static std::vector<CAPTURED_MESSAGE> messages;
    return messages;
}

void captured_messages_clear()
{
    captured_messages().clear();
}

std::string captured_messages_text()
{
    std::string all;
    for (const CAPTURED_MESSAGE &message : captured_messages())
        all += "[" + message.caption + "] " + message.text;
    return all;
}

static std::string utf8_of(const wchar_t *text)
{
    // The converter allocates the result here, so it is freed after the copy; a NULL result
    // becomes a visible placeholder.
    char *converted = wide_to_utf8(text, NULL, 0);
    std::string result = converted != NULL ? converted : "<unconvertible>";
    free(converted);
    return result;
}

int message_output(const wchar_t *caption, const wchar_t *text, unsigned int style)
{
    captured_messages().push_back(CAPTURED_MESSAGE{utf8_of(caption), utf8_of(text), style});
    return 1;
}

int message_output_ansi(const char *caption, const char *text, unsigned int style)
{
    captured_messages().push_back(CAPTURED_MESSAGE{caption, text, style});
    return 1;
}
