#pragma once

// The body write callback: the library hands over received body data.

#include <cstddef>

// `userdata` is the PerTransfer. Returns the bytes consumed; anything but
// size * nmemb makes the library fail the transfer with its write error.
size_t tool_write_cb(char *buffer, size_t size, size_t nmemb, void *userdata);
