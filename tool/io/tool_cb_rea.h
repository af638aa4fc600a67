#pragma once

// Upload reading (-T): the library pulls the data from the transfer's upload
// descriptor, rewinds it to resend, and a busy-wait progress callback keeps
// an upload from a non-blocking standard input ("-T .") going.

#include <cstddef>

#include "vorp/vorp.h"

// The user pointer of each is the transfer.
// Bytes placed in `buffer`, 0 at the end of the data, or the pause code when
// a non-blocking descriptor has nothing right now.
size_t tool_read_cb(char *buffer, size_t size, size_t nmemb, void *userdata);
// 0, or the cannot-seek code (2) when the descriptor cannot be repositioned.
int tool_seek_cb(void *userdata, VorpOff offset, int whence);
// Resumes an upload that the reader paused once data may be there again.
int tool_readbusy_cb(void *clientp, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);
