// Puts runs of bytes on the serial line.
#pragma once

#include <stdint.h>

// Follows each line feed with a carriage return. Sends nothing of a run that is one NUL, which is
// how the printer ends a message. `context` is ignored.
void console_write(uint32_t context, const char* bytes, int32_t length);
