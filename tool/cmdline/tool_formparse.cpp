/*
 * Turns form field arguments into a tree of FormNode and later turns that tree into the library's
 * MIME object. parse() picks the kind of part from the first character after the equals sign, and
 * FieldParser splits the rest into a value and its attributes. convert() and set_part() then call
 * each other to walk nested containers. Parts read from standard input hand their own node to the
 * library as callback argument, so the tree must stay alive for as long as the MIME object can be
 * read.
 */
#include "cmdline/tool_formparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "support/tool_msgs.h"
#include "support/tool_strparse.h"
#include "vorp/mime.h"
#include "vorp/slist.h"
#include "vorp/strutil.h"
#include "vorp/vorp.h"

namespace {

// Limits headers read from a file; a header written directly in the field does not pass this
// check.
constexpr size_t kMaxHeaderLength = 998;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Which attributes a caller takes.
enum : unsigned {
  // Single bits, so callers can combine them with | and parse() can test each with &; ACCEPT_ALL
  // is 1 + 2 + 4 + 8.
  ACCEPT_TYPE = 1,
  ACCEPT_FILENAME = 2,
  ACCEPT_ENCODER = 4,
  ACCEPT_HEADERS = 8,
  ACCEPT_ALL = 15,
};

// Attributes that were not given stay unset, which differs from an empty string such as the one
// from "filename=".
struct FieldParts {
  std::string value;
  OptString type;
  OptString filename;
  OptString encoder;
  StringList headers;
};

// Reads the headers of a file: folded lines continue a header, "#" lines are
// comments, carriage returns are ignored. 0 or -1.
int read_headers_file(GlobalSettings *global, FILE *fp, const char *name, StringList *headers) {
  std::string hdr;
  // have is set once a header has begun, and cut limits the length warning to one per header. A
  // header is stored only when the next one begins or the file ends, because a folded line may
  // still follow.
  bool have = false, comment = false, line_start = true, cut = false;
  int lineno = 1;
  // Drops trailing whitespace and skips a header that is then empty, so blank input adds nothing
  // to the list.
  auto finish = [&]() {
    while (!hdr.empty() && vorpx_is_space(hdr.back())) hdr.pop_back();
    if (!hdr.empty()) headers->push_back(hdr);
    hdr.clear();
    have = cut = false;
  };
  int c;
  while ((c = std::getc(fp)) != EOF) {
    if (c == '\r') continue;
    if (c == '\n') {
      ++lineno;
      line_start = true;
      comment = false;
      continue;
    }
    if (line_start) {
      line_start = false;
      if (c == '#') {
        comment = true;
        continue;
      }
      // Only a line starting with a non-blank begins a new header. "A: 1" followed by " b" has a
      // space first, so it becomes "A: 1 b".
      if (!(c == ' ' || c == '\t' || c == '\v' || c == '\f')) {
        if (have) finish();
        have = true;
      }
    } else if (comment) {
      continue;
    }
    if (hdr.size() >= kMaxHeaderLength) {
      if (!cut) warnf(global, "File %s line %d: header too long (truncated)", name, lineno);
      cut = true;
      continue;
    }
    hdr.push_back(static_cast<char>(c));
  }
  // getc returns EOF for both end of file and failure, so ferror has to tell them apart. On an
  // error the unfinished header is not stored.
  if (std::ferror(fp)) {
    errorf(global, "Header file %s read error: %s", name, std::strerror(errno));
    return -1;
  }
  finish();
  return 0;
}

// A cursor over one field. It keeps a view and not a copy, so the text must outlive the parser;
// the parts it returns are own strings.
class FieldParser {
 public:
  FieldParser(GlobalSettings *global, std::string_view text) : global_(global), s_(text) {}

  size_t pos() const { return i_; }
  // Yields '\0' past the end, so callers can test the current character without a bounds check.
  char at() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  std::string_view rest() const { return s_.substr(i_); }
  void skip() { ++i_; }

  // The character that ended the field ('\0', `endchar` or another),
  // or -1 on failure.
  int parse(char endchar, unsigned accept, FieldParts *out) {
    skip_blanks();
    bool quoted = false;
    out->value = word(endchar, &quoted);
    // Only unquoted values lose trailing blanks; inside quotes they belong to the value.
    if (!quoted) rtrim(&out->value);
    size_t type_start = 0, type_end = 0;
    bool have_type = false;
    while (at() == ';') {
      ++i_;
      skip_blanks();
      std::string_view attr = s_.substr(i_);
      // Matches only the first "type="; a later one falls through to the branch for attributes of
      // the type.
      if (!have_type && vorp_strprefix(attr, "type=")) {
        i_ += 5;
        skip_blanks();
        // The type is kept as a range of the input so that parameters can extend it. For
        // "type=text/plain;charset=utf-8" the end first lies after "plain" and then moves behind
        // "utf-8", which keeps the semicolon between them.
        type_start = i_;
        while (i_ < s_.size() && !std::strchr("()<>@,;:\\\"[]?=\r\n ", s_[i_])) ++i_;
        type_end = i_;
        have_type = true;
        skip_blanks();  // "type=a/b ;filename=x" goes on with the filename
      } else if (vorp_strprefix(attr, "filename=")) {
        i_ += 9;
        out->filename = trimmed_word(endchar);
      } else if (vorp_strprefix(attr, "headers=")) {
        i_ += 8;
        if (at() == '@' || at() == '<') {
          ++i_;
          skip_blanks();
          std::string name = trimmed_word(endchar);
          // A header file that cannot be opened only causes a warning and parsing goes on, whereas
          // a read error in an open file fails the whole field.
          FILE *fp = std::fopen(name.c_str(), "r");
          if (!fp) {
            warnf(global_, "Cannot read from %s: %s", name.c_str(), std::strerror(errno));
          } else {
            int rc = read_headers_file(global_, fp, name.c_str(), &out->headers);
            std::fclose(fp);
            if (rc) return -1;
          }
        } else {
          out->headers.push_back(trimmed_word(endchar));
        }
      } else if (vorp_strprefix(attr, "encoder=")) {
        i_ += 8;
        out->encoder = trimmed_word(endchar);
      } else if (have_type) {
        // an attribute of the type, such as charset=utf-8
        size_t from = i_;
        // The returned word is thrown away; the call is made to move i_ to the next separator, and
        // the range is then trimmed of blanks.
        bool q = false;
        word(endchar, &q);
        size_t end = i_;
        while (end > from && is_blank(s_[end - 1])) --end;
        if (end > from) type_end = end;
      } else {
        // Consumes the attribute so that the loop reaches the next separator. An empty one, as in
        // ";;", is skipped without a warning.
        std::string skipped = trimmed_word(endchar);
        if (!skipped.empty()) warnf(global_, "skip unknown form field: %s", skipped.c_str());
      }
    }
    if (have_type) out->type = std::string(s_.substr(type_start, type_end - type_start));

    // Attributes the caller does not take are dropped with a warning instead of failing the field,
    // here and in the three checks below.
    if (out->type && !(accept & ACCEPT_TYPE)) {
      warnf(global_, "Field content type not allowed here: %s", out->type->c_str());
      out->type.reset();
    }
    if (out->filename && !(accept & ACCEPT_FILENAME)) {
      warnf(global_, "Field filename not allowed here: %s", out->filename->c_str());
      out->filename.reset();
    }
    if (out->encoder && !(accept & ACCEPT_ENCODER)) {
      warnf(global_, "Field encoder not allowed here: %s", out->encoder->c_str());
      out->encoder.reset();
    }
    if (!out->headers.empty() && !(accept & ACCEPT_HEADERS)) {
      warnf(global_, "Field headers not allowed here: %s", out->headers.front().c_str());
      out->headers.clear();
    }
    // The cast keeps bytes above 127 positive, so they cannot be mistaken for the -1 of a failure.
    return static_cast<unsigned char>(at());
  }

 private:
  void skip_blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }
  static void rtrim(std::string *w) {
    while (!w->empty() && is_blank(w->back())) w->pop_back();
  }
  // With '\0' as endchar only a semicolon or the end stops the scan, as C string input holds no
  // such character.
  size_t word_end(size_t from, char endchar) const {
    while (from < s_.size() && s_[from] != ';' && s_[from] != endchar) ++from;
    return from;
  }

  // A quoted word when a closing quote exists, else the text up to the next
  // ";", `endchar` or the end.
  std::string word(char endchar, bool *quoted) {
    *quoted = false;
    // A backslash escapes only a quote or another backslash, so "C:\dir" in quotes keeps its
    // backslash. i_ moves only once the closing quote is found; without one the code below rereads
    // the text from the opening quote as a plain word.
    if (at() == '"') {
      std::string out;
      size_t j = i_ + 1;
      for (; j < s_.size() && s_[j] != '"'; ++j) {
        if (s_[j] == '\\' && j + 1 < s_.size() && (s_[j + 1] == '"' || s_[j + 1] == '\\')) ++j;
        out.push_back(s_[j]);
      }
      if (j < s_.size()) {
        *quoted = true;
        // Text between the closing quote and the next separator is discarded, and the warning
        // appears only if it holds more than whitespace.
        size_t end = word_end(j + 1, endchar);
        for (size_t k = j + 1; k < end; ++k) {
          if (!vorpx_is_space(s_[k])) {
            warnf(global_, "Trailing data after quoted form parameter");
            break;
          }
        }
        i_ = end;
        return out;
      }
    }
    size_t end = word_end(i_, endchar);
    std::string out(s_.substr(i_, end - i_));
    i_ = end;
    return out;
  }

  std::string trimmed_word(char endchar) {
    bool quoted = false;
    std::string w = word(endchar, &quoted);
    if (!quoted) rtrim(&w);
    return w;
  }

  GlobalSettings *global_;
  std::string_view s_;
  size_t i_ = 0;
};

// Inserts at the head of the list, so container->children is always the latest part. The '@' case
// of parse() relies on that, and convert() reverses the order. The node belongs to the tree from
// here on, so an error return after this call leaves it for tool_mime_free.
FormNode *add_node(FormNode *container, FormKind kind) {
  FormNode *node = new FormNode;
  node->kind = kind;
  node->parent = container;
  node->next = container->children;
  container->children = node;
  return node;
}

// Moves everything except the value, which each caller stores in the way its kind needs.
void take_attributes(FormNode *node, FieldParts *field) {
  node->type = std::move(field->type);
  node->filename = std::move(field->filename);
  node->encoder = std::move(field->encoder);
  node->headers = std::move(field->headers);
}

// Prepares a "-" part: streamed from a regular standard input, otherwise
// read now. 0 or -1.
int setup_stdin(GlobalSettings *global, FormNode *node) {
  node->global = global;
  struct stat st;
  off_t here = -1;
  // A regular file can be measured and rewound, so only its offset and remaining length are kept:
  // 100 bytes read up to offset 30 give origin 30 and size 70. An offset beyond the end gives size
  // 0.
  if (!fstat(fileno(stdin), &st) && S_ISREG(st.st_mode) && (here = ftello(stdin)) != -1) {
    node->origin = here;
    node->size = st.st_size - here > 0 ? st.st_size - here : 0;
    return 0;
  }
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), stdin)) > 0) node->data.append(block, n);
  // An error after some data would leave a truncated part, so it fails. With nothing read, the
  // error is cleared and the part is left to the read callback.
  if (std::ferror(stdin)) {
    if (!node->data.empty()) {
      warnf(global, "error while reading standard input");
      return -1;
    }
    std::clearerr(stdin);
    node->size = -1;  // read during the transfer
    return 0;
  }
  node->in_memory = true;
  node->size = static_cast<int64_t>(node->data.size());
  return 0;
}

int parse(ToolConfig *config, const char *input, FormNode **root, FormNode **current,
          bool literal) {
  GlobalSettings *global = config->global;
  if (!*current) {
    *root = *current = new FormNode;
    (*root)->kind = FORM_PARTS;
  }
  std::string_view text(input);
  size_t eq = text.find('=');
  // By now the root may already exist, so a rejected first field still leaves an empty tree with
  // the caller.
  if (eq == std::string_view::npos) {
    warnf(global, "Illegally formatted input field");
    return 1;
  }
  OptString name;
  // Splits at the first equals sign: "a=b=c" gives the name "a" and the content "b=c". With
  // nothing before the sign the name stays unset, which closing a multipart with "=)" depends on.
  if (eq) name = std::string(text.substr(0, eq));
  std::string_view content = text.substr(eq + 1);
  FormNode *node = nullptr;

  if (!literal && !content.empty() && content[0] == '(') {
    FieldParser p(global, content.substr(1));
    FieldParts field;
    if (p.parse('\0', ACCEPT_TYPE | ACCEPT_HEADERS, &field) < 0) return 1;
    node = add_node(*current, FORM_PARTS);
    take_attributes(node, &field);
    *current = node;
  } else if (!literal && !name && content == ")") {
    // Only the root has no parent, so a closing parenthesis there has no matching opening one.
    if (!(*current)->parent) {
      warnf(global, "no multipart to terminate");
      return 1;
    }
    *current = (*current)->parent;
    return 0;
  } else if (!literal && !content.empty() && content[0] == '@') {
    FieldParser p(global, content.substr(1));
    FormNode *container = *current;
    bool first = true;
    for (;;) {
      FieldParts field;
      // A comma ends one file and starts the next, so a file name containing a comma or semicolon
      // must be quoted.
      int sep = p.parse(',', ACCEPT_ALL, &field);
      if (sep < 0) return 1;
      // The extra container is created only when the first file is followed by another. "a=@x"
      // adds one file node, while "a=@x,y" adds a container holding x and y.
      if (first && sep == ',') container = add_node(*current, FORM_PARTS);
      first = false;
      bool is_stdin = field.value == "-";
      FormNode *file = add_node(container, is_stdin ? FORM_STDIN_FILE : FORM_FILE);
      if (!is_stdin) file->data = field.value;
      take_attributes(file, &field);
      if (is_stdin && setup_stdin(global, file)) return 1;
      if (sep != ',') break;
      p.skip();
    }
    // The newest child is the container or the single file, whichever was added, so the name set
    // at the end lands on the outer part.
    node = (*current)->children;
  } else if (!literal && !content.empty() && content[0] == '<') {
    FieldParser p(global, content.substr(1));
    FieldParts field;
    if (p.parse('\0', ACCEPT_TYPE | ACCEPT_ENCODER | ACCEPT_HEADERS, &field) < 0) return 1;
    bool is_stdin = field.value == "-";
    node = add_node(*current, is_stdin ? FORM_STDIN_CONTENT : FORM_FILE_CONTENT);
    if (!is_stdin) node->data = field.value;
    take_attributes(node, &field);
    if (is_stdin && setup_stdin(global, node)) return 1;
  } else if (literal) {
    // Taken as it stands: a leading '@', '<' or '(' and any semicolons are plain text here.
    node = add_node(*current, FORM_DATA);
    node->data = std::string(content);
  } else {
    FieldParser p(global, content);
    FieldParts field;
    int end = p.parse('\0', ACCEPT_ALL, &field);
    if (end < 0) return 1;
    node = add_node(*current, FORM_DATA);
    node->data = std::move(field.value);
    take_attributes(node, &field);
    // Nonzero when parsing stopped at a character that is no separator. "b;type=x/y z" gives the
    // type "x/y" and warns about "z".
    if (end) {
      std::string rest(p.rest());
      warnf(global, "garbage at end of field specification: %s", rest.c_str());
    }
  }
  node->name = std::move(name);
  return 0;
}

const char *opt(const OptString &s) { return s ? s->c_str() : nullptr; }

int set_part(VorpMimePart *part, FormNode *node);

int convert(FormNode *container, VorpMime **out) {
  *out = nullptr;
  VorpMime *mime = vorp_mime_init();
  if (!mime) return VORP_OUT_OF_MEMORY;
  // Siblings are linked newest first, so they are collected and walked backwards to add parts in
  // command line order.
  std::vector<FormNode *> order;
  for (FormNode *n = container->children; n; n = n->next) order.push_back(n);
  int rc = VORP_OK;
  for (auto it = order.rbegin(); !rc && it != order.rend(); ++it) {
    VorpMimePart *part = vorp_mime_addpart(mime);
    rc = part ? set_part(part, *it) : VORP_OUT_OF_MEMORY;
  }
  // Frees the object with the parts added so far; *out is still null, so the caller gets nothing
  // to release.
  if (rc) {
    vorp_mime_free(mime);
    return rc;
  }
  *out = mime;
  return VORP_OK;
}

int set_part(VorpMimePart *part, FormNode *node) {
  int rc = VORP_OK;
  const char *filename = opt(node->filename);
  switch (node->kind) {
    case FORM_PARTS: {
      VorpMime *sub = nullptr;
      rc = convert(node, &sub);
      if (!rc) {
        // On success the part takes over sub, so it is freed here only when that call fails.
        rc = vorp_mime_subparts(part, sub);
        if (rc) vorp_mime_free(sub);
      }
      break;
    }
    case FORM_DATA: rc = vorp_mime_data(part, node->data.data(), node->data.size()); break;
    case FORM_FILE:
    case FORM_FILE_CONTENT:
      rc = vorp_mime_filedata(part, node->data.c_str());
      // a file whose content is the value announces no file name
      if (!rc && node->kind == FORM_FILE_CONTENT) rc = vorp_mime_filename(part, filename);
      break;
    case FORM_STDIN_FILE:
      // A file part from standard input needs some name to announce, so "-" is used when no
      // filename was given.
      if (!filename) filename = "-";
      [[fallthrough]];
    case FORM_STDIN_CONTENT:
      rc = vorp_mime_data_cb(part, node->size, tool_mime_stdin_read, tool_mime_stdin_seek, node);
      break;
  }
  // Runs after the content is set, so a given filename is the last one applied to the part.
  if (!rc && filename) rc = vorp_mime_filename(part, filename);
  if (!rc && node->type) rc = vorp_mime_type(part, node->type->c_str());
  if (!rc && !node->headers.empty()) {
    VorpSlist *list = nullptr;
    for (const std::string &h : node->headers) {
      // The old head stays in list until the append succeeds, so a failure still releases the
      // entries already built.
      VorpSlist *grown = vorp_slist_append(list, h.c_str());
      if (!grown) {
        rc = VORP_OUT_OF_MEMORY;
        break;
      }
      list = grown;
    }
    if (!rc) rc = vorp_mime_headers(part, list);
    vorp_slist_free_all(list);
  }
  if (!rc && node->encoder) rc = vorp_mime_encoder(part, node->encoder->c_str());
  if (!rc && node->name) rc = vorp_mime_name(part, node->name->c_str());
  return rc;
}

}  // namespace

// Running out of memory is reported as 1, like a malformed field, so no exception reaches the
// caller.
int formparse(ToolConfig *config, const char *input, FormNode **root, FormNode **current,
              bool literal) {
  try {
    return parse(config, input, root, current, literal);
  } catch (const std::bad_alloc &) {
    return 1;
  }
}

const FormNode *form_unreadable_file(const FormNode *root, int *err) {
  // Depth first without recursion: a form can nest deeply.
  std::vector<const FormNode *> todo;
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    const FormNode *n = todo.back();
    todo.pop_back();
    // The sibling is pushed before the children, so the children come off the stack first.
    // Siblings are visited newest first, so with several unreadable files the one returned is not
    // necessarily the first on the command line.
    if (n->next) todo.push_back(n->next);
    if (n->kind == FORM_PARTS) {
      if (n->children) todo.push_back(n->children);
    } else if (n->kind == FORM_FILE || n->kind == FORM_FILE_CONTENT) {
      int fd = open(n->data.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        *err = errno;
        return n;
      }
      close(fd);
    }
  }
  return nullptr;
}

int tool2vorpmime(FormNode *root, VorpMime **mime) {
  *mime = nullptr;
  if (!root) return VORP_OK;
  try {
    return convert(root, mime);
  } catch (const std::bad_alloc &) {
    return VORP_OUT_OF_MEMORY;
  }
}

void tool_vorpmime_free(void *mime) { vorp_mime_free(static_cast<VorpMime *>(mime)); }

// Siblings are handled by the loop and only nesting uses recursion. The parent's pointer to the
// node is not cleared, so call this on a root or on a detached list.
void tool_mime_free(FormNode *node) {
  while (node) {
    FormNode *next = node->next;
    tool_mime_free(node->children);
    delete node;
    node = next;
  }
}

size_t tool_mime_stdin_read(char *buffer, size_t size, size_t nitems, void *arg) {
  FormNode *node = static_cast<FormNode *>(arg);
  size_t want = size * nitems;
  // A negative size means unknown, so reading goes on until standard input ends. Otherwise the
  // request is cut to what is left: size 70 at position 64 gives at most 6 bytes.
  if (node->size >= 0) {
    if (node->position >= node->size) return 0;
    uint64_t rest = static_cast<uint64_t>(node->size - node->position);
    if (want > rest) want = static_cast<size_t>(rest);
  }
  size_t got;
  if (node->in_memory) {
    std::memcpy(buffer, node->data.data() + node->position, want);
    got = want;
  } else {
    got = std::fread(buffer, 1, want, stdin);
    if (std::ferror(stdin)) {
      if (node->global) {
        warnf(node->global, "stdin: %s", std::strerror(errno));
        // Clearing the pointer keeps repeated reads after a failure from printing the warning
        // again.
        node->global = nullptr;
      }
      return VORP_MIME_READ_ABORT;
    }
  }
  node->position += static_cast<int64_t>(got);
  return got;
}

int tool_mime_stdin_seek(void *arg, int64_t offset, int origin) {
  FormNode *node = static_cast<FormNode *>(arg);
  if (origin == SEEK_CUR) {
    offset += node->position;
  } else if (origin == SEEK_END) {
    offset += node->size;
  }
  if (offset < 0) return VORP_MIME_SEEK_CANT;
  // Offsets count from the start of the part, so with origin 30 an offset of 10 seeks to byte 40
  // of the input. Data in memory only needs the new position, which is stored once the seek has
  // succeeded.
  if (!node->in_memory && fseeko(stdin, static_cast<off_t>(node->origin + offset), SEEK_SET))
    return VORP_MIME_SEEK_CANT;
  node->position = offset;
  return VORP_MIME_SEEK_OK;
}
