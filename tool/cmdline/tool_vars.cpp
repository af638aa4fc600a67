/*
 * Keeps a list of named values in GlobalSettings and substitutes them into option text.
 * setvariable takes a value from the environment, a file or the argument itself, the latter two
 * optionally cut to a byte range, and puts a new entry at the head of global->variables. varexpand
 * scans a line for {{name:func}} references, looks each name up in that list and runs the
 * functions left to right on a private copy, so stored values stay as they are. A definition
 * therefore has to come before the option that uses it, and varcleanup ends the life of the
 * entries.
 */
#include "cmdline/tool_vars.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_paramhlp.h"
#include "core/tool_cfgable.h"
#include "support/tool_base64.h"
#include "support/tool_msgs.h"
#include "support/tool_strparse.h"
#include "vorp/escape.h"
#include "vorp/strutil.h"

namespace {

constexpr int64_t kOffsetMax = INT64_MAX;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const VariableEntry *find_variable(const GlobalSettings *global, std::string_view name) {
  for (const VariableEntry *v = global->variables; v; v = v->next)
    if (v->name == name) return v;
  return nullptr;
}

// The inside of a JSON string for `in`, without quotes.
void json_escape(std::string_view in, std::string *out) {
  // The unsigned type matters where char is signed: a UTF-8 byte such as 0xC3 would turn negative,
  // pass the c < 0x20 test and be escaped instead of copied.
  for (unsigned char c : in) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof(hex), "\\u%04x", c);
          *out += hex;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
}

// Applies one function to `value`; 0, PARAM_EXPAND_FAILED for an unknown
// name, PARAM_OUT_OF_MEMORY.
int apply_function(std::string_view func, std::string *value) {
  if (value->empty()) {
    // nothing to transform, but the name must still be one we know
    for (std::string_view known : {"trim", "json", "url", "b64", "64dec"})
      if (func == known) return PARAM_OK;
    return PARAM_EXPAND_FAILED;
  }
  std::string result;
  if (func == "trim") {
    size_t b = 0, e = value->size();
    while (b < e && vorpx_is_space((*value)[b])) ++b;
    while (e > b && vorpx_is_space((*value)[e - 1])) --e;
    result = value->substr(b, e - b);
  } else if (func == "json") {
    json_escape(*value, &result);
  } else if (func == "url") {
    char *enc = vorp_easy_escape(value->data(), value->size());
    if (!enc) return PARAM_OUT_OF_MEMORY;
    result = enc;
    vorp_free(enc);
  } else if (func == "b64") {
    char *enc = nullptr;
    size_t len = 0;
    if (vorpx_base64_encode(value->data(), value->size(), &enc, &len)) return PARAM_OUT_OF_MEMORY;
    result.assign(enc, len);
    std::free(enc);
  } else if (func == "64dec") {
    unsigned char *dec = nullptr;
    size_t len = 0;
    int rc = vorpx_base64_decode(value->c_str(), &dec, &len);
    if (rc == VORPX_BAD_CONTENT_ENCODING) {
      // Undecodable input is not an error: the marker text becomes the value and expansion goes
      // on, unlike an unknown function name, which fails the whole expansion.
      result = "[64dec-fail]";
    } else if (rc) {
      return PARAM_OUT_OF_MEMORY;
    } else {
      result.assign(reinterpret_cast<char *>(dec), len);
    }
    std::free(dec);
  } else {
    return PARAM_EXPAND_FAILED;
  }
  // Checked after each function because escaping and encoding lengthen the text: 9999999 bytes
  // still pass, 10000000 do not. *value keeps its previous text when this fails.
  if (result.size() >= kVarExpandMax) return PARAM_OUT_OF_MEMORY;
  *value = std::move(result);
  return PARAM_OK;
}

// Reads "first-[last]]" after the "["; false on a syntax error.
bool parse_range(const char **cursor, int64_t *first, int64_t *last) {
  const char *p = *cursor;
  char *end;
  auto number = [&](int64_t *out) {
    // strtoull would also take leading blanks and a sign, so the first character must be a digit;
    // this rejects a missing number too.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (errno || v > static_cast<unsigned long long>(kOffsetMax)) return false;
    *out = static_cast<int64_t>(v);
    p = end;
    return true;
  };
  if (!number(first) || *p++ != '-') return false;
  *last = kOffsetMax;
  // An open end leaves the maximum in place: "5-]" gives 5 to INT64_MAX, "5-9]" gives 5 to 9, and
  // "9-5]" fails in the next test.
  if (*p != ']' && !number(last)) return false;
  if (*p++ != ']' || *last < *first) return false;
  *cursor = p;
  return true;
}

}  // namespace

int setvariable(GlobalSettings *global, const char *input) {
  const char *line = input;
  bool import = false;
  if (*line == '%') {
    import = true;
    ++line;
  }
  const char *name = line;
  while (is_name_char(*line)) ++line;
  size_t nlen = static_cast<size_t>(line - name);
  if (nlen < 1 || nlen > kVarNameMax) {
    warnf(global, "Bad variable name length (%zd), skipping", static_cast<ssize_t>(nlen));
    return PARAM_OK;
  }
  std::string vname(name, nlen);

  std::string content;
  bool have = false;
  if (import) {
    const char *env = std::getenv(vname.c_str());
    // An unset environment variable is fatal only if nothing follows the name: %FOO alone fails,
    // while %FOO=bar goes on to the default.
    if (!*line && !env) {
      errorf(global, "Variable '%s' import fail, not set", vname.c_str());
      return PARAM_EXPAND_FAILED;
    }
    if (env) {
      content = env;
      have = true;
    }
  }

  int64_t first = 0, last = kOffsetMax;
  bool ranged = false;
  // Only a digit after the bracket starts a range; name[x]=1 leaves the cursor on the bracket and
  // ends in the syntax warning further down.
  if (line[0] == '[' && line[1] >= '0' && line[1] <= '9') {
    ++line;
    if (!parse_range(&line, &first, &last)) return PARAM_VARIABLE_SYNTAX;
    ranged = true;
  }

  if (have) {
    // the imported value wins over a default given after the name
  } else if (*line == '@') {
    const char *fname = line + 1;
    bool use_stdin = !std::strcmp(fname, "-");
    FILE *file = use_stdin ? stdin : std::fopen(fname, "rb");
    if (!file) {
      errorf(global, "Failed to open %s: %s", fname, std::strerror(errno));
      return PARAM_READ_FAILED;
    }
    int rc = file2memory_range(&content, file, first, last);
    if (!use_stdin) std::fclose(file);
    if (rc) return rc;
  } else if (*line == '=') {
    std::string_view text(line + 1);
    if (ranged) {
      if (static_cast<uint64_t>(first) >= text.size()) {
        text = {};
      } else {
        int64_t top = static_cast<int64_t>(text.size()) - 1;
        // Clamping comes before the length is computed, since INT64_MAX - 0 + 1 would overflow.
        // For "hello", [1-3] gives "ell"; with [2-] last drops to 4 and the result is "llo".
        if (last > top) last = top;
        text = text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      }
    }
    content = text;
  } else {
    warnf(global, "Bad --variable syntax, skipping: %s", input);
    return PARAM_OK;
  }

  if (find_variable(global, vname)) notef(global, "Overwriting variable '%s'", vname.c_str());
  VariableEntry *entry = new (std::nothrow) VariableEntry;
  if (!entry) return PARAM_OUT_OF_MEMORY;
  entry->name = std::move(vname);
  entry->content = std::move(content);
  entry->next = global->variables;
  global->variables = entry;
  return PARAM_OK;
}

namespace {

// Copies the input to out piece by piece, the plain text before each reference and then its value.
// added turns true only for a real substitution or a dropped backslash; a bad reference is copied
// unchanged, so if nothing else happened the buffer can be discarded and the caller's line used.
int expand(GlobalSettings *global, const char *input, DynBuffer *out, bool *replaced) {
  bool added = false;
  const char *line = input;
  auto add = [out](const char *p, size_t n) { return vorpx_dyn_addn(out, p, n) == 0; };

  while (*line) {
    const char *open = std::strstr(line, "{{");
    if (!open) break;
    // A backslash makes the braces literal and is itself dropped: a\{{b becomes a{{b.
    if (open > line && open[-1] == '\\') {
      if (!add(line, static_cast<size_t>(open - 1 - line)) || !add("{{", 2))
        return PARAM_OUT_OF_MEMORY;
      line = open + 2;
      added = true;
      continue;
    }
    const char *close = std::strstr(open + 2, "}}");
    if (!close) {
      warnf(global, "missing close '}}' in '%s'", input);
      break;
    }
    std::string_view inner(open + 2, static_cast<size_t>(close - open - 2));
    size_t colon = inner.find(':');
    std::string_view name = inner.substr(0, colon);
    const char *after = close + 2;
    if (name.size() < 1 || name.size() > kVarNameMax) {
      warnf(global, "bad variable name length '%s'", input);
      if (!add(line, static_cast<size_t>(after - line))) return PARAM_OUT_OF_MEMORY;
      line = after;
      continue;
    }
    if (!add(line, static_cast<size_t>(open - line))) return PARAM_OUT_OF_MEMORY;
    bool good = true;
    for (char c : name) good = good && is_name_char(c);
    if (!good) {
      warnf(global, "bad variable name: %.*s", static_cast<int>(name.size()), name.data());
      if (!add(open, static_cast<size_t>(after - open))) return PARAM_OUT_OF_MEMORY;
      line = after;
      continue;
    }

    const VariableEntry *v = find_variable(global, name);
    std::string value = v ? v->content : std::string();
    if (colon != std::string_view::npos) {
      std::string_view funcs = inner.substr(colon + 1);
      while (true) {
        // With trim:json the first pass applies trim and cuts it off the list, the second finds no
        // colon, applies json and stops. A trailing colon leaves an empty function name, which is
        // refused.
        size_t next = funcs.find(':');
        int rc = apply_function(funcs.substr(0, next), &value);
        if (rc == PARAM_EXPAND_FAILED) {
          std::string_view shown = inner.substr(colon);
          errorf(global, "unknown variable function in '%.*s'", static_cast<int>(shown.size()),
                 shown.data());
        }
        if (rc) return rc;
        if (next == std::string_view::npos) break;
        funcs.remove_prefix(next + 1);
      }
    }
    if (value.find('\0') != std::string::npos) {
      errorf(global, "variable contains null byte");
      return PARAM_EXPAND_FAILED;
    }
    if (!add(value.data(), value.size())) return PARAM_OUT_OF_MEMORY;
    added = true;
    line = after;
  }
  if (added) {
    if (!add(line, std::strlen(line))) return PARAM_OUT_OF_MEMORY;
    *replaced = true;
  } else {
    vorpx_dyn_free(out);
  }
  return PARAM_OK;
}

}  // namespace

int varexpand(GlobalSettings *global, const char *line, DynBuffer *out, bool *replaced) {
  vorpx_dyn_init(out, kVarExpandMax);
  *replaced = false;
  int rc = expand(global, line, out, replaced);
  if (rc) {
    // Pieces appended before the failure are released here, so the caller has nothing to free
    // after an error.
    vorpx_dyn_free(out);
    *replaced = false;
  }
  return rc;
}

void varcleanup(GlobalSettings *global) {
  VariableEntry *v = global->variables;
  while (v) {
    VariableEntry *next = v->next;
    delete v;
    v = next;
  }
  // With a null head a second call finds nothing to delete, and setvariable can start a new list.
  global->variables = nullptr;
}
