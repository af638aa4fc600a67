#pragma once

// Extended attributes (--xattr) that record where a downloaded file came
// from: creator, referrer, content type and origin URL.

struct VorpEasy;

// Labels the file open on `fd` after a transfer of `url` on `handle`. 0 when
// every attribute was set; otherwise the failing call's result (errno tells
// why), or 1 when the origin URL could not be built.
int fwrite_xattr(VorpEasy *handle, const char *url, int fd);
