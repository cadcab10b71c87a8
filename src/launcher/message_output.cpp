// The message box: where every finished message reaches the user.
#include <windows.h>

#include "launcher/messages.h"

// Shows finished text in an ownerless system box that blocks the calling thread; the portable
// style values pass through unconverted, so they must equal the MB_* flags.
static_assert(VDL_MESSAGE_STYLE_ERROR == MB_ICONERROR, "error style is the error icon");
static_assert(VDL_MESSAGE_STYLE_WARNING == MB_ICONWARNING, "warning style is the warning icon");

int message_output(const wchar_t *caption, const wchar_t *text, unsigned int style)
{
    // The result is 0 when the box could not be made.
    return MessageBoxW(NULL, text, caption, style);
}

int message_output_ansi(const char *caption, const char *text, unsigned int style)
{
    return MessageBoxA(NULL, text, caption, style);
}
