#pragma once

// A growable byte buffer that is always NUL-terminated and never grows past
// its own limit, so that no input can make the tool allocate without bound.
// Results are in the library's code space: 0, 27 out of memory, 43 bad
// argument, 100 too large. A failing append releases the whole buffer.

#include <cstdarg>
#include <cstddef>

struct DynBuffer {
  char *data = nullptr;  // null until the first append; NUL after the content
  size_t length = 0;     // bytes in use, NUL excluded
  size_t allocated = 0;  // bytes allocated for data
  size_t limit = 0;      // largest allocation allowed, NUL included

  DynBuffer() = default;
  explicit DynBuffer(size_t max) : limit(max) {}
  ~DynBuffer();
  DynBuffer(const DynBuffer &) = delete;
  DynBuffer &operator=(const DynBuffer &) = delete;
  DynBuffer(DynBuffer &&other) noexcept;
  DynBuffer &operator=(DynBuffer &&other) noexcept;
};

void vorpx_dyn_init(DynBuffer *buf, size_t limit);
void vorpx_dyn_free(DynBuffer *buf);
void vorpx_dyn_reset(DynBuffer *buf);
int vorpx_dyn_addn(DynBuffer *buf, const void *mem, size_t len);
int vorpx_dyn_add(DynBuffer *buf, const char *text);
int vorpx_dyn_addf(DynBuffer *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vorpx_dyn_vaddf(DynBuffer *buf, const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
char *vorpx_dyn_ptr(const DynBuffer *buf);
size_t vorpx_dyn_len(const DynBuffer *buf);
int vorpx_dyn_setlen(DynBuffer *buf, size_t len);
