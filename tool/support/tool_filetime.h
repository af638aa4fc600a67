#pragma once

// Reading and setting a file's modification time.

#include <cstdint>

struct MessageSettings;

// 0 and the modification time in seconds since the epoch; 1 after a warning
// when the file cannot be examined.
int getfiletime(const char *filename, const MessageSettings *global, int64_t *stamp);
// Sets access and modification time to `stamp`; a negative time does nothing.
void setfiletime(int64_t stamp, const char *filename, const MessageSettings *global);
