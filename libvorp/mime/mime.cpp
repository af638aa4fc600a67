// MIME trees and their serialisation into multipart body bytes.
#include "vorp/mime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/encode.h"
#include "util/ascii.h"
#include "vorp/strutil.h"
#include "vorp/vorp.h"

using std::optional;
using std::string;
using std::string_view;

namespace {

enum class Kind { empty, data, file, callback, multipart };

}  // namespace

// One node of the tree. Its content is described by `kind` and the fields that go with it; name,
// type, encoder and headers are independent of the content and survive its replacement.
struct VorpMimePart {
  VorpMime *owner = nullptr;
  Kind kind = Kind::empty;
  string data;  // the bytes, or the file's path
  // Length promised for callback content; -1 means unknown and makes the size of the whole body
  // unknown.
  int64_t cb_size = -1;
  VorpMimeReadFn read = nullptr;
  VorpMimeSeekFn seek = nullptr;
  void *arg = nullptr;
  // Owned once attached, and set exactly when `kind` is multipart.
  VorpMime *sub = nullptr;
  optional<string> name, filename, type;
  vorp_mime::Encoder encoder = vorp_mime::Encoder::none;
  std::vector<string> headers;

  ~VorpMimePart();
};

struct VorpMime {
  // Held by pointer so that the parts handed out by vorp_mime_addpart keep their address when the
  // vector grows.
  std::vector<std::unique_ptr<VorpMimePart>> parts;
  string boundary;
  VorpMimePart *parent = nullptr;  // the part this container is the content of
};

// Defined here because VorpMime must be complete for the delete. Deleting a container destroys its
// parts in turn, so a whole subtree goes at once.
VorpMimePart::~VorpMimePart() { delete sub; }

namespace {

using vorp_mime::Encoder;

// 22 random characters give about 131 bits: no body can be made to contain
// the boundary by guessing it.
string random_boundary() {
  static const char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char raw[22];
  size_t got = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A read may deliver fewer bytes than asked, so it is repeated; an error or end of data leaves
    // `got` short and sends all 22 bytes through the fallback below.
    while (got < sizeof raw) {
      ssize_t n = ::read(fd, raw + got, sizeof raw - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
  }
  if (got < sizeof raw) {
    // No random device: mix clock and address bits (still unique per run).
    uint64_t x = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(&got) ^
                 (static_cast<uint64_t>(clock()) << 20);
    for (unsigned char &c : raw) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<unsigned char>(x);
    }
  }
  // 24 dashes and 22 characters make 46, within the 70 that vorp_mime_set_boundary also allows.
  string b(24, '-');
  for (unsigned char c : raw) b.push_back(kAlnum[c % 62]);
  return b;
}

// These characters need no quoting in a header parameter, which matters because "boundary=" is
// written without quotes. A NUL would match the terminator in strchr, so callers pass only
// characters before the end of the text.
bool boundary_char(char c) {
  return vorp::ascii::is_alnum(c) || std::strchr("'+_-.", c) != nullptr;
}

// Quotes of a name or file name become %22 and line breaks %0D / %0A, so
// a parameter can neither end early nor start a new header.
string quote_param(string_view v) {
  string out;
  for (char c : v) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

// Compares the end of the name without regard to case: "photo.JPG" gives image/jpeg. The length
// test must come first, or the subtraction would wrap for names shorter than the suffix.
const char *type_from_name(string_view name) {
  static const char *const kTypes[][2] = {
      {".gif", "image/gif"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".png", "image/png"},       {".svg", "image/svg+xml"},   {".txt", "text/plain"},
      {".htm", "text/html"},       {".html", "text/html"},      {".css", "text/css"},
      {".pdf", "application/pdf"}, {".xml", "application/xml"}, {".json", "application/json"},
  };
  for (const auto &t : kTypes) {
    size_t n = std::strlen(t[0]);
    if (name.size() >= n && vorp_strequal(name.substr(name.size() - n), t[0])) return t[1];
  }
  return "application/octet-stream";
}

// The colon must directly follow the name, so "Content-Type-X: a" does not count as Content-Type.
// The length test keeps the index inside the line.
bool has_custom(const VorpMimePart &p, string_view header) {
  for (const string &h : p.headers)
    if (h.size() > header.size() && h[header.size()] == ':' && vorp_strprefix(h, header))
      return true;
  return false;
}

// Builds the header lines of one part, each ending in CRLF; flatten adds the blank line after
// them. A generated header is left out when the caller supplied one of that name. Outside a form,
// a part with neither name nor file name gets no Content-Disposition.
string part_headers(const VorpMimePart &p, bool in_form) {
  string h;
  if (!has_custom(p, "Content-Disposition")) {
    const char *disp = in_form ? "form-data" : (p.name || p.filename) ? "attachment" : nullptr;
    if (disp) {
      h += "Content-Disposition: ";
      h += disp;
      if (p.name) h += "; name=\"" + quote_param(*p.name) + "\"";
      if (p.filename) h += "; filename=\"" + quote_param(*p.filename) + "\"";
      h += "\r\n";
    }
  }
  // An explicit type wins, then multipart/mixed, then a guess from the file name; plain data
  // without any of these gets no Content-Type. A caller's own Content-Type line on a container
  // also replaces the boundary parameter, so that line has to carry the boundary itself.
  if (!has_custom(p, "Content-Type")) {
    string type;
    if (p.type)
      type = *p.type;
    else if (p.kind == Kind::multipart)
      type = "multipart/mixed";
    else if (p.filename)
      type = type_from_name(*p.filename);
    if (p.kind == Kind::multipart) type += "; boundary=" + p.sub->boundary;
    if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  }
  if (p.encoder != Encoder::none && !has_custom(p, "Content-Transfer-Encoding"))
    h += string("Content-Transfer-Encoding: ") + vorp_mime::encoder_name(p.encoder) + "\r\n";
  for (const string &x : p.headers) h += x + "\r\n";
  return h;
}

// Raw length of a part's content, -1 when unknown.
int64_t raw_size(const VorpMimePart &p) {
  switch (p.kind) {
    case Kind::empty: return 0;
    case Kind::data: return static_cast<int64_t>(p.data.size());
    // Only a regular file has a length to rely on; a pipe or device, like a failed stat, counts as
    // unknown.
    case Kind::file: {
      struct stat st;
      if (stat(p.data.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
      return static_cast<int64_t>(st.st_size);
    }
    case Kind::callback: return p.cb_size;
    case Kind::multipart: return -1;  // not used: containers are flattened
  }
  return -1;
}

// One stretch of the body: fixed text, or the content of a part.
struct Segment {
  string text;
  // Null for fixed text. Otherwise it points into the tree, so parts must stay alive and unchanged
  // while segments refer to them.
  const VorpMimePart *part = nullptr;
  int64_t raw = -1;  // content length, -1 unknown
  int64_t encoded = -1;
};

// base64 length follows from the raw length alone, but quoted-printable depends on the bytes. It
// is therefore counted for in-memory data and unknown for a non-empty file or callback.
int64_t encoded_size(const VorpMimePart &p, int64_t raw) {
  if (raw < 0) return -1;
  switch (p.encoder) {
    case Encoder::base64: return vorp_mime::base64_size(raw);
    case Encoder::quoted_printable:
      if (p.kind == Kind::data) return vorp_mime::qp_size(p.data);
      if (raw == 0) return 0;
      return -1;
    default: return raw;
  }
}

// Turns the tree into a flat list that can be read front to back. A form with one data part and
// boundary B gives three segments: "--B" with the headers and blank line, the part's content, then
// CRLF and "--B--".
void flatten(const VorpMime &m, bool in_form, std::vector<Segment> *out) {
  // Adjacent text is merged, so nested containers and empty parts add no segments of their own for
  // their framing.
  auto text = [out](string s) {
    if (!out->empty() && !out->back().part)
      out->back().text += s;
    else
      out->push_back(Segment{std::move(s)});
  };
  for (const auto &pp : m.parts) {
    const VorpMimePart &p = *pp;
    text("--" + m.boundary + "\r\n" + part_headers(p, in_form) + "\r\n");
    if (p.kind == Kind::multipart) {
      // Only the outermost parts can be form fields; parts of a nested container are described as
      // attachments.
      flatten(*p.sub, false, out);
    } else if (p.kind != Kind::empty) {
      Segment s;
      s.part = &p;
      s.raw = raw_size(p);
      s.encoded = encoded_size(p, s.raw);
      out->push_back(std::move(s));
    }
    text("\r\n");
  }
  text("--" + m.boundary + "--\r\n");
}

int64_t total(const std::vector<Segment> &segs) {
  int64_t sum = 0;
  for (const Segment &s : segs) {
    // A single unknown length makes the sum unknown, as a partial sum would announce too short a
    // body.
    int64_t n = s.part ? s.encoded : static_cast<int64_t>(s.text.size());
    if (n < 0) return -1;
    sum += n;
  }
  return sum;
}

}  // namespace

struct VorpMimeReader {
  // Borrowed, not owned: the tree must outlive all reading and rewinding.
  const VorpMime *mime = nullptr;
  bool form = true;  // parts as form fields, else as a mail's parts
  std::vector<Segment> segs;
  size_t seg = 0;
  size_t offset = 0;  // into a text segment, or the data of a data part
  // Content state of the current part segment.
  int fd = -1;
  int64_t left = -1;  // raw bytes still due, -1 when unknown
  bool started = false;
  bool raw_done = false;
  vorp_mime::EncoderState enc;
  // Encoded bytes not yet handed to the caller, used up from `pending_pos` on.
  string pending;
  size_t pending_pos = 0;
  int64_t size = -1;
  std::vector<const VorpMimePart *> touched;  // callback parts read from so far
  string error;  // why the last read failed, naming the file

  ~VorpMimeReader() { close_fd(); }
  void close_fd() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Everything that belongs to one part is reset here. A fresh encoder state matters: the next
  // part must start at column 0 with no carried bytes.
  void next_segment() {
    close_fd();
    ++seg;
    offset = 0;
    started = raw_done = false;
    enc = vorp_mime::EncoderState();
    pending.clear();
    pending_pos = 0;
  }
};

namespace {

constexpr size_t kChunk = 16384;

// Pulls raw content of the current part into `buf`.
int pull(VorpMimeReader *r, char *buf, size_t cap, size_t *got) {
  const Segment &s = r->segs[r->seg];
  const VorpMimePart &p = *s.part;
  *got = 0;
  // Files are opened on first use, not when the reader is made, so a reader holds at most one
  // descriptor at a time.
  if (!r->started) {
    r->started = true;
    r->left = s.raw;
    if (p.kind == Kind::file) {
      r->fd = open(p.data.c_str(), O_RDONLY | O_CLOEXEC);
      if (r->fd < 0) {
        r->error = "Cannot open the form file " + p.data + ": " + std::strerror(errno);
        return VORP_READ_ERROR;
      }
    }
    if (p.kind == Kind::callback) r->touched.push_back(&p);
  }
  // Never takes more than the announced length: a file that grew since it was measured is cut
  // there, which keeps the body at its announced size.
  if (r->left >= 0 && static_cast<uint64_t>(r->left) < cap) cap = static_cast<size_t>(r->left);
  if (cap == 0) {
    r->raw_done = true;
    return VORP_OK;
  }
  switch (p.kind) {
    case Kind::data: {
      size_t n = std::min(cap, p.data.size() - r->offset);
      std::memcpy(buf, p.data.data() + r->offset, n);
      r->offset += n;
      *got = n;
      break;
    }
    case Kind::file: {
      ssize_t n;
      do n = ::read(r->fd, buf, cap);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        r->error = "Cannot read the form file " + p.data + ": " + std::strerror(errno);
        return VORP_READ_ERROR;
      }
      *got = static_cast<size_t>(n);
      break;
    }
    case Kind::callback: {
      size_t n = p.read(buf, 1, cap, p.arg);
      // The abort value is tested first so that it keeps its own result code. Any other count
      // above `cap` would claim more bytes than the buffer can hold.
      if (n == VORP_MIME_READ_ABORT) return VORP_ABORTED_BY_CALLBACK;
      if (n > cap) return VORP_READ_ERROR;
      *got = n;
      break;
    }
    default: break;
  }
  // With an unknown length (-1), an empty read is the normal end.
  if (*got == 0) {
    // The content ended before the length already announced.
    if (r->left > 0) return VORP_READ_ERROR;
    r->raw_done = true;
  } else if (r->left >= 0) {
    r->left -= static_cast<int64_t>(*got);
  }
  return VORP_OK;
}

// Serves both a new reader and a rewind. Flattening again measures files anew and picks up changes
// to the tree. `touched` is left to vorp_mime_rewind, and bad_alloc passes to the caller.
int start(VorpMimeReader *r) {
  r->close_fd();
  r->segs.clear();
  r->seg = 0;
  r->offset = 0;
  r->started = r->raw_done = false;
  r->enc = vorp_mime::EncoderState();
  r->pending.clear();
  r->pending_pos = 0;
  flatten(*r->mime, r->form, &r->segs);
  r->size = total(r->segs);
  return VORP_OK;
}

}  // namespace

VorpMime *vorp_mime_init() {
  try {
    auto *m = new VorpMime;
    m->boundary = random_boundary();
    return m;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// An attached container belongs to its part and is left alone here; it is released with that part
// or when the part's content is replaced.
void vorp_mime_free(VorpMime *mime) {
  if (mime && !mime->parent) delete mime;
}

VorpMimePart *vorp_mime_addpart(VorpMime *mime) {
  if (!mime) return nullptr;
  try {
    mime->parts.push_back(std::make_unique<VorpMimePart>());
    mime->parts.back()->owner = mime;
    return mime->parts.back().get();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

namespace {

// Deletes an attached container, so pointers to it or its parts are dead afterwards. Name, file
// name, type, encoder and headers stay.
void clear_content(VorpMimePart *p) {
  if (p->sub) {
    p->sub->parent = nullptr;
    delete p->sub;
    p->sub = nullptr;
  }
  p->kind = Kind::empty;
  p->data.clear();
  p->read = nullptr;
  p->seek = nullptr;
  p->arg = nullptr;
  p->cb_size = -1;
}

// A null removes the field, while "" keeps it present: an empty name is still written as name="".
int set_text(optional<string> *field, const char *value) {
  try {
    if (value)
      *field = string(value);
    else
      field->reset();
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

}  // namespace

int vorp_mime_data(VorpMimePart *part, const char *data, size_t size) {
  if (!part || (!data && size)) return VORP_BAD_FUNCTION_ARGUMENT;
  if (size == VORP_MIME_NUL_TERMINATED) size = data ? std::strlen(data) : 0;
  try {
    // Copied before the old content is cleared, so a failed allocation leaves the part as it was,
    // and `data` may even point into that old content.
    string copy(data ? data : "", size);
    clear_content(part);
    part->data = std::move(copy);
    part->kind = Kind::data;
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

int vorp_mime_filedata(VorpMimePart *part, const char *path) {
  if (!part || !path || !*path) return VORP_BAD_FUNCTION_ARGUMENT;
  try {
    string p(path);
    // "dir/a.txt" gives "a.txt"; a path without a slash is used whole.
    string base = p.substr(p.rfind('/') == string::npos ? 0 : p.rfind('/') + 1);
    clear_content(part);
    part->data = std::move(p);
    part->kind = Kind::file;
    // Replaces a file name set earlier, so a different one has to be set after this call. The file
    // itself is not touched until sizes are taken or content is read.
    part->filename = base;
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

// A null `seek` is accepted, but once the callback has been read from, vorp_mime_rewind fails.
// `arg` is passed back as given and stays the caller's.
int vorp_mime_data_cb(VorpMimePart *part, int64_t size, VorpMimeReadFn read, VorpMimeSeekFn seek,
                      void *arg) {
  if (!part || !read || size < -1) return VORP_BAD_FUNCTION_ARGUMENT;
  clear_content(part);
  part->kind = Kind::callback;
  part->cb_size = size;
  part->read = read;
  part->seek = seek;
  part->arg = arg;
  return VORP_OK;
}

int vorp_mime_subparts(VorpMimePart *part, VorpMime *sub) {
  // A container can hang in one place only. This also means `sub` cannot lie inside the content
  // that clear_content deletes below.
  if (!part || !sub || sub->parent) return VORP_BAD_FUNCTION_ARGUMENT;
  // Refuse a container that holds the part itself: the tree would loop.
  for (VorpMime *m = part->owner; m; m = m->parent ? m->parent->owner : nullptr)
    if (m == sub) return VORP_BAD_FUNCTION_ARGUMENT;
  clear_content(part);
  part->kind = Kind::multipart;
  // Ownership passes to the part only here; after any refusal above, the caller still owns `sub`.
  part->sub = sub;
  sub->parent = part;
  return VORP_OK;
}

int vorp_mime_name(VorpMimePart *part, const char *name) {
  return part ? set_text(&part->name, name) : VORP_BAD_FUNCTION_ARGUMENT;
}

int vorp_mime_filename(VorpMimePart *part, const char *filename) {
  return part ? set_text(&part->filename, filename) : VORP_BAD_FUNCTION_ARGUMENT;
}

int vorp_mime_type(VorpMimePart *part, const char *type) {
  return part ? set_text(&part->type, type) : VORP_BAD_FUNCTION_ARGUMENT;
}

int vorp_mime_encoder(VorpMimePart *part, const char *encoder) {
  if (!part) return VORP_BAD_FUNCTION_ARGUMENT;
  if (!encoder) {
    part->encoder = Encoder::none;
    return VORP_OK;
  }
  Encoder e = vorp_mime::encoder_from_name(encoder);
  // `none` is what an unknown name yields, so it serves as the error mark; the encoder set before
  // then stays in force.
  if (e == Encoder::none) return VORP_BAD_FUNCTION_ARGUMENT;
  part->encoder = e;
  return VORP_OK;
}

// Replaces the whole list with copies, and a null list removes all custom headers. Entries carry
// no line end, since part_headers appends the CRLF.
int vorp_mime_headers(VorpMimePart *part, const VorpSlist *headers) {
  if (!part) return VORP_BAD_FUNCTION_ARGUMENT;
  try {
    std::vector<string> copy;
    for (; headers; headers = headers->next)
      if (headers->data) copy.emplace_back(headers->data);
    part->headers = std::move(copy);
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

// Contents are not searched for the chosen text, so the caller must pick one that does not occur
// in them. An existing reader keeps the old boundary in its text segments until it is rewound.
int vorp_mime_set_boundary(VorpMime *mime, const char *boundary) {
  if (!mime || !boundary) return VORP_BAD_FUNCTION_ARGUMENT;
  size_t n = std::strlen(boundary);
  if (n < 1 || n > 70) return VORP_BAD_FUNCTION_ARGUMENT;
  for (size_t i = 0; i < n; ++i)
    if (!boundary_char(boundary[i])) return VORP_BAD_FUNCTION_ARGUMENT;
  try {
    mime->boundary = boundary;
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

const char *vorp_mime_boundary(const VorpMime *mime) {
  // The pointer is valid until the boundary is changed or the container is freed.
  return mime ? mime->boundary.c_str() : nullptr;
}

std::string vorp_mime_content_type(const VorpMime *mime, const char *subtype) {
  if (!mime) return {};
  return string("multipart/") + (subtype ? subtype : "form-data") + "; boundary=" + mime->boundary;
}

// Measures the tree as a form. For a reader made with `form` false the headers differ, so
// vorp_mime_reader_size is the one to ask.
int64_t vorp_mime_size(const VorpMime *mime) {
  if (!mime) return -1;
  try {
    std::vector<Segment> segs;
    flatten(*mime, true, &segs);
    return total(segs);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

VorpMimeReader *vorp_mime_reader(const VorpMime *mime) { return vorp_mime_reader(mime, true); }

VorpMimeReader *vorp_mime_reader(const VorpMime *mime, bool form) {
  if (!mime) return nullptr;
  try {
    auto r = std::make_unique<VorpMimeReader>();
    r->mime = mime;
    r->form = form;
    // If this throws, the unique_ptr releases the half-built reader.
    start(r.get());
    return r.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void vorp_mime_reader_free(VorpMimeReader *reader) { delete reader; }

// The size taken at creation or the last rewind, not the bytes still to come; -1 when unknown.
int64_t vorp_mime_reader_size(const VorpMimeReader *reader) { return reader ? reader->size : -1; }

const char *vorp_mime_reader_error(const VorpMimeReader *reader) {
  return reader ? reader->error.c_str() : "";
}

// Fills the buffer across segment borders as far as it can. With a non-zero `len`, VORP_OK and no
// bytes mean the end of the body. On an error `nread` may already count bytes delivered before it.
int vorp_mime_read(VorpMimeReader *r, char *buffer, size_t len, size_t *nread) {
  if (!r || !nread || (!buffer && len)) return VORP_BAD_FUNCTION_ARGUMENT;
  *nread = 0;
  r->error.clear();
  try {
    while (*nread < len && r->seg < r->segs.size()) {
      Segment &s = r->segs[r->seg];
      if (!s.part) {
        size_t n = std::min(len - *nread, s.text.size() - r->offset);
        std::memcpy(buffer + *nread, s.text.data() + r->offset, n);
        *nread += n;
        r->offset += n;
        if (r->offset == s.text.size()) r->next_segment();
        continue;
      }
      // Must come before the `raw_done` test: the encoder's last output is produced in the same
      // round that sets `raw_done`, and would be lost if the segment were left first.
      if (r->pending_pos < r->pending.size()) {
        size_t n = std::min(len - *nread, r->pending.size() - r->pending_pos);
        std::memcpy(buffer + *nread, r->pending.data() + r->pending_pos, n);
        *nread += n;
        r->pending_pos += n;
        continue;
      }
      if (r->raw_done) {
        r->next_segment();
        continue;
      }
      r->pending.clear();
      r->pending_pos = 0;
      const Encoder e = s.part->encoder;
      if (e == Encoder::none || e == Encoder::binary || e == Encoder::eight_bit) {
        // No transformation: read straight into the caller's buffer.
        size_t got;
        if (int rc = pull(r, buffer + *nread, len - *nread, &got)) return rc;
        *nread += got;
        continue;
      }
      char raw[kChunk];
      size_t got;
      if (int rc = pull(r, raw, sizeof raw, &got)) return rc;
      // The final call comes with an empty piece and flushes the carry. Four bytes in base64 first
      // give four characters with one byte carried; the next pull finds nothing left, and encoding
      // adds the padded group.
      if (!vorp_mime::encode(e, &r->enc, string_view(raw, got), r->raw_done, &r->pending))
        return VORP_READ_ERROR;  // 8-bit data for a 7bit part
    }
    return VORP_OK;
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

// All seeks come before any reset, so a callback that cannot go back leaves the reader's own
// position as it was. Data and file parts need no seek, as start resets the offset and closes the
// file.
int vorp_mime_rewind(VorpMimeReader *reader) {
  if (!reader) return VORP_BAD_FUNCTION_ARGUMENT;
  // Only callbacks already read from need to go back to their start.
  for (const VorpMimePart *p : reader->touched)
    if (!p->seek || p->seek(p->arg, 0, SEEK_SET) != VORP_MIME_SEEK_OK) return VORP_READ_ERROR;
  try {
    reader->touched.clear();
    return start(reader);
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}
