// libvorp: MIME trees for multipart bodies (forms, nested multiparts).
//
// A VorpMime is a multipart container holding parts; a part's content is
// text, a file, data pulled through callbacks, or another container. The
// engine turns a tree into body bytes with a VorpMimeReader.
//
// Calls return VorpCode values: VORP_OK, VORP_OUT_OF_MEMORY,
// VORP_BAD_FUNCTION_ARGUMENT (null handle, unknown encoder, a container
// attached twice or into itself), VORP_READ_ERROR (content cannot be read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorp/slist.h"
#include "vorp/vorp.h"

struct VorpMime;
struct VorpMimePart;
struct VorpMimeReader;

// Content callbacks. The read callback fills at most size * nitems bytes and
// returns the count, 0 at the end, or VORP_MIME_READ_ABORT to fail the
// transfer (VORP_ABORTED_BY_CALLBACK); pausing is not possible here. The seek callback is asked to
// move to `offset` from `origin` (SEEK_SET, SEEK_CUR, SEEK_END) for a resend and returns one of the
// VORP_MIME_SEEK_ values.
using VorpMimeReadFn = size_t (*)(char *buffer, size_t size, size_t nitems, void *arg);
using VorpMimeSeekFn = int (*)(void *arg, int64_t offset, int origin);
// The same values as for the transfer's own read and seek callbacks.
constexpr size_t VORP_MIME_READ_ABORT = VORP_READFUNC_ABORT;
enum : int {
  VORP_MIME_SEEK_OK = VORP_SEEKFUNC_OK,
  VORP_MIME_SEEK_FAIL = VORP_SEEKFUNC_FAIL,
  VORP_MIME_SEEK_CANT = VORP_SEEKFUNC_CANTSEEK
};

// Length value meaning "up to the terminating NUL".
constexpr size_t VORP_MIME_NUL_TERMINATED = static_cast<size_t>(-1);

// A new empty container with a random boundary; null when out of memory.
VorpMime *vorp_mime_init();
// Releases the container, its parts and every nested container. A container
// attached to a part belongs to that part: freeing it directly does nothing.
void vorp_mime_free(VorpMime *mime);

// Appends a new empty part; null when out of memory or `mime` is null.
VorpMimePart *vorp_mime_addpart(VorpMime *mime);

// Content (each replaces any earlier content of the part):
// a copy of `size` bytes of `data`;
int vorp_mime_data(VorpMimePart *part, const char *data, size_t size);
// the content of a file, read when the body is sent; also sets the part's
// file name to the path's last component;
int vorp_mime_filedata(VorpMimePart *part, const char *path);
// bytes pulled through callbacks: `size` is the content length, -1 when unknown;
// `seek` may be null (the body then cannot be resent);
int vorp_mime_data_cb(VorpMimePart *part, int64_t size, VorpMimeReadFn read, VorpMimeSeekFn seek,
                      void *arg);
// a nested container, owned by the part from then on (on failure the caller
// still owns it).
int vorp_mime_subparts(VorpMimePart *part, VorpMime *sub);

// Attributes; a null text removes the attribute.
int vorp_mime_name(VorpMimePart *part, const char *name);
int vorp_mime_filename(VorpMimePart *part, const char *filename);
int vorp_mime_type(VorpMimePart *part, const char *type);
// "binary", "8bit", "7bit", "base64" or "quoted-printable" (any case).
int vorp_mime_encoder(VorpMimePart *part, const char *encoder);
// Extra header lines for the part, copied (the caller keeps its list). A
// custom Content-Type, Content-Disposition or Content-Transfer-Encoding
// replaces the one the library would write.
int vorp_mime_headers(VorpMimePart *part, const VorpSlist *headers);

// The boundary is random; tests fix it to compare bytes. It must be 1 to 70
// characters from the boundary alphabet of RFC 2046.
int vorp_mime_set_boundary(VorpMime *mime, const char *boundary);
const char *vorp_mime_boundary(const VorpMime *mime);

// The Content-Type of the whole body, "multipart/<subtype>; boundary=...".
std::string vorp_mime_content_type(const VorpMime *mime, const char *subtype = "form-data");

// The body's length in bytes, or -1 when some content has no known length
// (callbacks of unknown size, quoted-printable of a file or callback data).
int64_t vorp_mime_size(const VorpMime *mime);

// A reader over the body bytes. The tree must outlive it and stay unchanged
// while it reads.
// Null when out of memory.
VorpMimeReader *vorp_mime_reader(const VorpMime *mime);
// `form` false reads the tree as a mail message's body (multipart/mixed):
// named parts are attachments instead of form fields.
VorpMimeReader *vorp_mime_reader(const VorpMime *mime, bool form);
void vorp_mime_reader_free(VorpMimeReader *reader);
// The length this reader delivers (file sizes taken when it was created or
// rewound), or -1 when unknown.
int64_t vorp_mime_reader_size(const VorpMimeReader *reader);
// Fills up to `len` bytes; *nread 0 means the body is complete.
int vorp_mime_read(VorpMimeReader *reader, char *buffer, size_t len, size_t *nread);
// Why the last read failed, when a local file was the cause; else "".
const char *vorp_mime_reader_error(const VorpMimeReader *reader);
// Starts the body again from its first byte (for a resend). Fails with
// VORP_READ_ERROR when callback content cannot seek back.
int vorp_mime_rewind(VorpMimeReader *reader);
