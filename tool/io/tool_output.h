#pragma once

// Output targets of a transfer (body, header dump, etag file): files are
// created on demand, with the no-clobber numbering, and missing directories
// of an output name can be made first.

#include <cstdint>
#include <cstdio>
#include <memory>

struct GlobalSettings;
struct ToolConfig;

struct OutputStream {
  char *filename = nullptr;  // owned only with owns_filename
  FILE *stream = nullptr;    // null: created on the first write
  int64_t bytes = 0;         // body bytes written in the current attempt
  int64_t initial_size = 0;  // resume offset; a retry truncates back to it
  bool owns_filename = false;
  bool from_content_disposition = false;
  bool regular_file = false;  // a named file, not standard output
  bool opened_by_tool = false;
  // stdio's own buffer for a created file, kept while the stream may use it.
  std::unique_ptr<char[]> buffer;

  OutputStream() = default;
  OutputStream(const OutputStream &) = delete;
  OutputStream &operator=(const OutputStream &) = delete;
  // A stream left open (closed later by exit) keeps its buffer.
  ~OutputStream() {
    if (stream) static_cast<void>(buffer.release());
  }
};

// Opens outs->filename for writing under the section's clobber rules; false
// after a warning when it cannot.
bool tool_create_output_file(OutputStream *outs, ToolConfig *config);

// Creates every missing directory of `path` but its last component. 0, 23
// after a message, or the buffer's failure code.
int create_dir_hierarchy(const char *path, GlobalSettings *global);
