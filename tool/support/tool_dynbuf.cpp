/*
 * Keeps a growing, terminated text within a size limit that includes the terminator. Every append
 * ends in vorpx_dyn_addn, which alone allocates. When an append fails the buffer is freed, so its
 * earlier content is gone too, but the limit stays and it can be filled again.
 */
#include "support/tool_dynbuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vorp/vorp.h"

// Short texts should need one allocation.
constexpr size_t kMinAlloc = 32;

DynBuffer::~DynBuffer() { vorpx_dyn_free(this); }

// The source is left empty but keeps its limit, so it stays usable.
DynBuffer::DynBuffer(DynBuffer &&other) noexcept
    : data(std::exchange(other.data, nullptr)),
      length(std::exchange(other.length, 0)),
      allocated(std::exchange(other.allocated, 0)),
      limit(other.limit) {}

DynBuffer &DynBuffer::operator=(DynBuffer &&other) noexcept {
  if (this != &other) {
    vorpx_dyn_free(this);
    data = std::exchange(other.data, nullptr);
    length = std::exchange(other.length, 0);
    allocated = std::exchange(other.allocated, 0);
    limit = other.limit;
  }
  return *this;
}

// Frees old content first, so the buffer must already be constructed, not raw memory.
void vorpx_dyn_init(DynBuffer *buf, size_t limit) {
  vorpx_dyn_free(buf);
  buf->limit = limit;
}

void vorpx_dyn_free(DynBuffer *buf) {
  std::free(buf->data);
  buf->data = nullptr;
  buf->length = 0;
  buf->allocated = 0;
}

// Keeps the allocation for the next text.
void vorpx_dyn_reset(DynBuffer *buf) {
  if (buf->length) buf->data[0] = 0;
  buf->length = 0;
}

int vorpx_dyn_addn(DynBuffer *buf, const void *mem, size_t len) {
  // Written so that no sum can wrap around.
  if (buf->limit == 0 || len > buf->limit - 1 || buf->length > buf->limit - 1 - len) {
    vorpx_dyn_free(buf);
    return VORP_TOO_LARGE;
  }
  size_t needed = buf->length + len + 1;
  size_t size;
  if (!buf->allocated) {
    if (buf->limit < kMinAlloc)
      size = buf->limit;
    else
      size = needed < kMinAlloc ? kMinAlloc : needed;
  } else {
    size = buf->allocated;
    // Doubles until the text fits, capped at the limit. With limit 100, 32 allocated and 81
    // needed, size goes to 64, then straight to 100. The check at the top guarantees that the
    // limit is enough.
    while (size < needed) {
      if (size > buf->limit / 2) {
        size = buf->limit;
        break;
      }
      size *= 2;
    }
    if (size > buf->limit) size = buf->limit;
  }
  if (size != buf->allocated) {
    char *grown = static_cast<char *>(std::realloc(buf->data, size));
    if (!grown) {
      vorpx_dyn_free(buf);
      return VORP_OUT_OF_MEMORY;
    }
    buf->data = grown;
    buf->allocated = size;
  }
  // The source must not lie inside this buffer, since realloc may have moved it.
  if (len) std::memcpy(buf->data + buf->length, mem, len);
  buf->length += len;
  buf->data[buf->length] = 0;
  return VORP_OK;
}

int vorpx_dyn_add(DynBuffer *buf, const char *text) {
  return vorpx_dyn_addn(buf, text, std::strlen(text));
}

// Formats into a temporary text first, so the arguments may point into the buffer itself.
int vorpx_dyn_vaddf(DynBuffer *buf, const char *fmt, va_list ap) {
  char *text = nullptr;
  if (vasprintf(&text, fmt, ap) < 0 || !text) {
    vorpx_dyn_free(buf);
    return VORP_OUT_OF_MEMORY;
  }
  int rc = vorpx_dyn_add(buf, text);
  std::free(text);
  return rc;
}

int vorpx_dyn_addf(DynBuffer *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = vorpx_dyn_vaddf(buf, fmt, ap);
  va_end(ap);
  return rc;
}

// Null until the first successful append, and again after a free or failed append.
char *vorpx_dyn_ptr(const DynBuffer *buf) { return buf->data; }

size_t vorpx_dyn_len(const DynBuffer *buf) { return buf->length; }

// Can only shorten; a larger len is refused and leaves the content as it was.
int vorpx_dyn_setlen(DynBuffer *buf, size_t len) {
  if (len > buf->length) return VORP_BAD_FUNCTION_ARGUMENT;
  buf->length = len;
  if (buf->data) buf->data[len] = 0;
  return VORP_OK;
}
