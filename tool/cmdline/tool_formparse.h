#pragma once

// -F / --form-string fields into the section's own form tree, and
// the conversion of that tree into the library's MIME object when a
// transfer is set up.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/tool_cfgable.h"

struct VorpMime;

enum FormKind : int {
  FORM_PARTS = 1,          // a nested multipart
  FORM_DATA = 2,           // text from the command line
  FORM_FILE = 3,           // a file uploaded as a file (@)
  FORM_FILE_CONTENT = 4,   // a file whose content is the value (<)
  FORM_STDIN_FILE = 5,     // @-
  FORM_STDIN_CONTENT = 6,  // <-
};

struct FormNode {
  FormKind kind = FORM_PARTS;
  FormNode *parent = nullptr;
  FormNode *next = nullptr;      // next older sibling
  FormNode *children = nullptr;  // newest child first (FORM_PARTS)
  // The text (FORM_DATA), the file name (file kinds), or standard input read
  // at once (stdin kinds with in_memory set).
  std::string data;
  OptString name;
  OptString filename;
  OptString type;
  OptString encoder;
  StringList headers;
  // Standard input parts.
  bool in_memory = false;
  int64_t origin = 0;                // offset of standard input where the part starts
  int64_t size = -1;                 // bytes of the part; -1 when unknown
  int64_t position = 0;              // read position inside the part
  GlobalSettings *global = nullptr;  // for the read warning; cleared after it
};

// Adds the part that `input` describes to the tree in *root, creating the
// root on first use; *current is the container receiving new parts.
// `literal` is set for --form-string. 0, or 1 on failure.
int formparse(ToolConfig *config, const char *input, FormNode **root, FormNode **current,
              bool literal);

// Builds the library MIME object for a container, children in the order
// given. 0 or the library's result (27 out of memory); *mime is null on
// failure.
int tool2vorpmime(FormNode *root, VorpMime **mime);

// The first file part under `root` that cannot be opened for reading, with
// the system's error number in *err; null when all can.
const FormNode *form_unreadable_file(const FormNode *root, int *err);

// Releases a MIME object from tool2vorpmime; fits ToolConfig::form_mime_free.
void tool_vorpmime_free(void *mime);

// Releases the node, its children and its later siblings.
void tool_mime_free(FormNode *node);

// Content callbacks for standard-input parts; `arg` is the FormNode.
size_t tool_mime_stdin_read(char *buffer, size_t size, size_t nitems, void *arg);
int tool_mime_stdin_seek(void *arg, int64_t offset, int origin);
