// The running process.
#include <windows.h>

#include "platform/platform.h"

unsigned long process_current_id(void)
{
    return GetCurrentProcessId();
}
