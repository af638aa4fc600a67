#pragma once

// The library callbacks that option setup installs besides the body writer.
// Each lives with its own module in tool/io; `user` is the PerTransfer
// unless said otherwise.

#include <cstddef>

#include "vorp/easy.h"

size_t tool_header_cb(char *data, size_t size, size_t nitems, void *user);
size_t tool_read_cb(char *buffer, size_t size, size_t nitems, void *user);
int tool_seek_cb(void *user, VorpOff offset, int origin);
// Upload from "." (non-blocking standard input): unpauses a held upload.
int tool_readbusy_cb(void *user, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);
// The progress bar of -#.
int tool_progress_cb(void *user, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);
// Parallel mode: feeds the combined meter and aborts transfers marked abort.
int xferinfo_cb(void *user, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);
// `user` is the section.
int tool_debug_cb(VorpEasy *handle, int kind, char *data, size_t size, void *user);
