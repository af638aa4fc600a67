/*
 * Finds a configuration file and applies its lines as if they were command line options.
 * parseconfig opens the file and hands it to the reading loop, which fetches a line, splits it
 * into option and argument in place, and passes both to getparameter. Sections extend the chain of
 * configurations whose end is global->last_config. The line buffer is reused, so the split parts
 * are valid only until the next line is fetched. A failing line is reported with its place and
 * ends the reading.
 */
#include "cmdline/tool_parsecfg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cmdline/tool_getparam.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "support/tool_strparse.h"
#include "vorp/strutil.h"

namespace {

struct ConfigLocation {
  const char *env;
  const char *suffix;
  bool without_dot;
};

// The order is the priority: findfile returns the first readable match.
constexpr ConfigLocation kConfigLocations[] = {
    {"VORP_HOME", nullptr, false},   {"XDG_CONFIG_HOME", nullptr, true}, {"HOME", nullptr, false},
    {"VORP_HOME", "/.config", true}, {"HOME", "/.config", true},
};

bool readable(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The quoted argument starting after the opening quote, with its escapes.
std::string unquote(const char *p) {
  std::string out;
  for (; *p && *p != '"'; ++p) {
    if (*p != '\\') {
      out.push_back(*p);
      continue;
    }
    // Steps onto the escaped character, so the loop does not see it again: an escaped quote
    // becomes text instead of ending the argument.
    switch (*++p) {
      case '\0': return out;  // a backslash at the very end is dropped
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default: out.push_back(*p); break;
    }
  }
  return out;
}

int nesting = 0;  // configuration files being read, outermost included

int read_config(FILE *file, const char *shown, GlobalSettings *global) {
  DynBuffer buf(kConfigLineMax);
  ToolConfig *config = global->last_config;
  bool fileerror = false;
  int lineno = 0;
  int rc = PARAM_OK;
  while (!rc && my_get_line(file, &buf, &fileerror)) {
    ++lineno;
    // Declared per line because `param` may point into it and must stay valid through
    // getparameter.
    std::string quoted;
    ConfigLine cl = split_config_line(vorpx_dyn_ptr(&buf), &quoted);
    const char *option = cl.option;
    const char *param = cl.param;
    if (cl.unquoted_whitespace) {
      warnf(global, "%s:%d: warning: '%s' uses unquoted whitespace", shown, lineno, option);
      warnf(global, "This may cause side-effects. Consider using double quotes?");
    }

    bool usedarg = false;
    rc = getparameter(option, param, &usedarg, config);
    // Read again because the call may have moved the end of the chain.
    config = global->last_config;
    // A non-empty argument that the option did not take is an error; an empty one is let through.
    if (!rc && param && *param && !usedarg) rc = PARAM_TRAILING_GARBAGE;

    if (rc == PARAM_NEXT_SECTION) {
      rc = PARAM_OK;
      // A new section starts only once the current one has a URL. Otherwise the following lines go
      // on filling the same configuration.
      if (config->url_list && config->url_list->url) {
        ToolConfig *next = config_alloc(global);
        if (!next) {
          rc = PARAM_OUT_OF_MEMORY;
        } else {
          config->next = next;
          next->prev = config;
          global->last_config = next;
          config = next;
        }
      }
    } else if (rc >= PARAM_HELP_SHOWN && rc <= PARAM_CA_DUMP_WANTED) {
      // The range test depends on the order of the ParamResult values, so a new code placed
      // between its two ends also counts as served.
      rc = PARAM_OK;  // the request was served; the file goes on
    }
    if (rc) {
      errorf(global, "%s:%d: '%s' %s", shown, lineno, option, param2text(rc));
    }
  }
  // a file that cannot be read to its end (a directory, an I/O error) is
  // not read, even when no line failed
  if (fileerror || std::ferror(file)) rc = 1;
  return rc;
}

}  // namespace

// Cuts `line` up by writing terminators into it. Without a leading dash, "=" and ":" separate as
// blanks do: "proxy:host:80" gives "proxy" and "host:80". With a dash only blanks separate.
ConfigLine split_config_line(char *line, std::string *quoted) {
  ConfigLine out;
  bool dashed = line[0] == '-';
  out.option = line;
  char *p = line;
  while (*p && !is_blank(*p) && (dashed || (*p != '=' && *p != ':'))) ++p;
  if (*p) *p++ = '\0';
  while (is_blank(*p) || (!dashed && (*p == '=' || *p == ':'))) ++p;

  // The result points into the caller's string, which must outlive it.
  if (*p == '"') {
    *quoted = unquote(p + 1);
    out.param = quoted->c_str();
    return out;
  }
  char *end = p;
  while (*end && !vorpx_is_space(*end)) ++end;
  if (*end) {
    *end++ = '\0';
    while (is_blank(*end)) ++end;
    // "agent = my tool" gives the argument "my" and sets the flag. A "#" after the argument starts
    // a comment and does not.
    out.unquoted_whitespace = *end && *end != '\n' && *end != '\r' && *end != '#';
  }
  out.param = *p ? p : nullptr;
  return out;
}

// `dotscope` allows the directories that want the name without its dot, for which `name` must
// begin with one. Variables that are unset or empty are passed over, and the home directory of the
// effective user is the last resort.
std::optional<std::string> findfile(const char *name, int dotscope) {
  if (!name || !*name) return std::nullopt;
  for (const ConfigLocation &loc : kConfigLocations) {
    char *value = vorp_getenv(loc.env);
    if (!value) continue;
    std::string dir = value;
    vorp_free(value);
    if (dir.empty()) continue;
    if (loc.suffix) dir += loc.suffix;
    const char *file = name;
    if (loc.without_dot) {
      if (!dotscope) continue;
      file = name + 1;
      dotscope = 0;  // only the first of these directories is tried
    }
    std::string path = dir + "/" + file;
    if (readable(path)) return path;
  }
  const struct passwd *pw = getpwuid(geteuid());
  if (pw && pw->pw_dir && *pw->pw_dir) {
    std::string path = std::string(pw->pw_dir) + "/" + name;
    if (readable(path)) return path;
  }
  return std::nullopt;
}

// Joins pieces of up to 127 characters into one line and strips the newline. Blank and comment
// lines are skipped, and a last line without a newline still counts. `error` is set only when the
// buffer refuses a piece; read errors are left for the caller to test.
bool my_get_line(FILE *fp, DynBuffer *buf, bool *error) {
  char piece[128];
  for (;;) {
    vorpx_dyn_reset(buf);
    bool got = false;
    while (std::fgets(piece, sizeof(piece), fp)) {
      size_t len = std::strlen(piece);
      if (!len) break;  // a NUL byte ends reading
      if (vorpx_dyn_addn(buf, piece, len)) {
        *error = true;
        return false;
      }
      got = true;
      if (piece[len - 1] == '\n') break;
    }
    if (!got) return false;
    size_t len = vorpx_dyn_len(buf);
    char *line = vorpx_dyn_ptr(buf);
    // `len` is at least 1 here because `got` means that a non-empty piece was added.
    if (line[len - 1] == '\n') line[--len] = '\0', vorpx_dyn_setlen(buf, len);
    const char *p = line;
    while (is_blank(*p)) ++p;
    if (*p && *p != '#') return true;
  }
}

// A null name searches the default places, and "-" reads standard input. Returns 1 when no file is
// found or opened.
int parseconfig(const char *filename, GlobalSettings *global) {
  std::string path;
  FILE *file;
  if (!filename) {
    std::optional<std::string> found = findfile(kConfigFileName, 1);
    if (!found) return 1;
    path = *found;
    file = std::fopen(path.c_str(), "r");
  } else if (!std::strcmp(filename, "-")) {
    path = "<stdin>";
    file = stdin;
  } else {
    path = filename;
    file = std::fopen(filename, "r");
  }
  if (!file) return 1;
  int rc;
  // Bounds recursion, such as a file that names itself. The count goes up and down around the one
  // call, so it balances whatever the result, and a refused file is still closed below.
  if (nesting >= kConfigNestMax) {
    errorf(global, "%s: configuration files nested more than %d deep", path.c_str(),
           kConfigNestMax);
    rc = 1;
  } else {
    ++nesting;
    rc = read_config(file, path.c_str(), global);
    --nesting;
  }
  if (file != stdin) std::fclose(file);
  return rc;
}
