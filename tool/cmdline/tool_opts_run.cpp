// Handlers of the options that steer the run, name the outputs and control
// what is reported.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/tool_handlers.h"
#include "cmdline/tool_paramhlp.h"
#include "core/tool_cfgable.h"
#include "core/tool_stages.h"
#include "support/tool_msgs.h"
#include "support/tool_strparse.h"

namespace {

// Longest line of a --url file.
constexpr size_t kMaxUrlLine = 8092;

// The library keeps its trace categories itself; until it has any, every
// item is accepted as there is nothing for it to switch.
int library_trace_config(const char *config) {
  (void)config;
  return 0;
}

// The item is a slice of a longer list without a terminator of its own, so the lengths are
// compared first and the text only within that length. Case is ignored: "IDS" matches "ids", "id"
// does not.
bool same_word(std::string_view item, const char *word) {
  return item.size() == std::strlen(word) && !strncasecmp(item.data(), word, item.size());
}

// Puts the URL into the entry that config_next_url_entry picks and counts it. Command line URLs
// and those read by urls_from_file both pass through here.
ParamResult add_url(ToolConfig *config, const char *url, bool from_file) {
  getout *entry = config_next_url_entry(config);
  if (!entry) return PARAM_OUT_OF_MEMORY;
  entry->url = url;
  entry->url_set = true;
  if (from_file) {
    // Set for URLs from a file only; for a URL given directly these two fields stay as the entry
    // had them.
    entry->use_remote_name = true;
    entry->no_glob = true;
  }
  config->url_total++;
  // The count already includes this URL, so the second one fails if an etag option came before.
  // set_etag makes the opposite check for an etag option that follows the URLs.
  if (config->url_total > 1 && (config->etag_save || config->etag_compare)) {
    errorf(config->global, "The etag options only work on a single URL");
    return PARAM_BAD_USE;
  }
  return PARAM_OK;
}

// Reads the next line worth using: blank lines and # comments are skipped,
// the line feed is dropped. False at the end; *error on a line too long.
bool next_url_line(FILE *file, std::string *line, bool *error) {
  for (;;) {
    line->clear();
    int c;
    // Tells an empty line from the end of the file: a lone line feed sets it, an immediate EOF
    // does not. A last line without a line feed is therefore still used.
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
      any = true;
      if (c == '\n') break;
      // A line can hold 8091 characters; one more before the line feed is an error.
      if (line->size() + 1 >= kMaxUrlLine) {
        *error = true;
        return false;
      }
      *line += static_cast<char>(c);
    }
    if (!any) return false;
    // Leading blanks are passed over only for this test and remain in the line handed back.
    size_t first = line->find_first_not_of(" \t");
    if (first == std::string::npos || (*line)[first] == '#') continue;
    return true;
  }
}

ParamResult urls_from_file(ToolConfig *config, const char *name) {
  bool is_stdin = !std::strcmp(name, "-");
  FILE *file = is_stdin ? stdin : std::fopen(name, "r");
  if (!file) return PARAM_READ_FAILED;
  std::string line;
  bool error = false;
  ParamResult rc = PARAM_OK;
  while (rc == PARAM_OK && next_url_line(file, &line, &error)) {
    // Any failure of add_url, the etag conflict included, is reported as PARAM_READ_FAILED and
    // ends the loop.
    if (add_url(config, line.c_str(), true)) rc = PARAM_READ_FAILED;
  }
  // next_url_line returns false at the end, on a long line and on a read error alike, so the
  // causes are separated here. URLs added before the failure stay in the configuration.
  if (error || std::ferror(file)) rc = PARAM_READ_FAILED;
  // Only a file opened here is closed; stdin is left open.
  if (!is_stdin) std::fclose(file);
  return rc;
}

ParamResult set_output(ToolConfig *config, const char *name) {
  if (!*name) return PARAM_BLANK_ARGUMENT;
  getout *entry = config_next_output_entry(config);
  if (!entry) return PARAM_OUT_OF_MEMORY;
  entry->outfile = name;
  entry->output_set = true;
  // An explicit file name overrides a remote name setting the entry may already carry.
  entry->use_remote_name = false;
  return PARAM_OK;
}

ParamResult set_remote_name(ToolConfig *config, bool toggle) {
  // The negative form matters only as an exception to remote_name_all. Without that setting it
  // returns before taking an output entry.
  if (!toggle && !config->remote_name_all) return PARAM_OK;
  getout *entry = config_next_output_entry(config);
  if (!entry) return PARAM_OUT_OF_MEMORY;
  // For the negative form this leaves an entry marked as set, with neither a file name nor the
  // remote name.
  entry->outfile.reset();
  entry->output_set = true;
  entry->use_remote_name = toggle;
  return PARAM_OK;
}

ParamResult set_upload(ToolConfig *config, const char *name) {
  getout *entry = config_next_upload_entry(config);
  if (!entry) return PARAM_OUT_OF_MEMORY;
  entry->upload_set = true;
  // An empty name still takes up an upload entry, marked as having no upload, so that later upload
  // options go on to the following entries.
  if (*name)
    entry->infile = name;
  else
    entry->no_upload = true;
  return PARAM_OK;
}

ParamResult set_etag(ToolConfig *config, OptString *field, const char *name) {
  // One URL may already be present; the check in add_url covers URLs that come afterwards.
  if (config->url_total > 1) {
    errorf(config->global, "The etag options only work on a single URL");
    return PARAM_BAD_USE;
  }
  return static_cast<ParamResult>(copy_argument(field, name, false));
}

ParamResult set_write_out(ToolConfig *config, const char *arg) {
  // Without a leading "@" the argument is the text itself and may be empty. With it, the rest
  // names a file, or stdin for "-".
  if (arg[0] != '@') return static_cast<ParamResult>(copy_argument(&config->write_out, arg, true));
  const char *name = arg + 1;
  bool is_stdin = !std::strcmp(name, "-");
  FILE *file = is_stdin ? stdin : std::fopen(name, "r");
  const char *shown = is_stdin ? "<stdin>" : name;
  if (!file) {
    errorf(config->global, "Failed to open %s", shown);
    return PARAM_READ_FAILED;
  }
  // Text from an earlier option must go before the read, or the test below would take it for the
  // content of this file.
  config->write_out.reset();
  int rc = file2string(&config->write_out, file);
  if (!is_stdin) std::fclose(file);
  if (rc) return static_cast<ParamResult>(rc);
  // A read that succeeds but leaves no text is only warned about, and write_out stays unset.
  if (!config->write_out) warnf(config->global, "Failed to read %s", shown);
  return PARAM_OK;
}

// Refuses to combine with a range, remove_on_error or clobber mode 1. set_range and
// run_option_flag hold the matching checks for the opposite order, so a change to one side needs
// the same change on the other.
ParamResult set_continue_at(ToolConfig *config, const char *arg) {
  GlobalSettings *global = config->global;
  if (config->range) {
    errorf(global, "--continue-at is mutually exclusive with --range");
    return PARAM_BAD_USE;
  }
  if (config->remove_on_error) {
    errorf(global, "--continue-at is mutually exclusive with --remove-on-error");
    return PARAM_BAD_USE;
  }
  if (config->clobber_mode == 1) {
    errorf(global, "--continue-at is mutually exclusive with --no-clobber");
    return PARAM_BAD_USE;
  }
  // "-" selects the automatic offset and clears any number given earlier; a later number switches
  // automatic off again.
  if (!std::strcmp(arg, "-")) {
    config->continue_at_auto = true;
    config->continue_at = 0;
  } else {
    int rc = str2offset(&config->continue_at, arg);
    if (rc) return static_cast<ParamResult>(rc);
    config->continue_at_auto = false;
  }
  // Set only after success, so a rejected offset does not block a later range option.
  config->continue_at_set = true;
  return PARAM_OK;
}

ParamResult set_range(ToolConfig *config, const char *arg) {
  GlobalSettings *global = config->global;
  if (config->continue_at_set) {
    errorf(global, "--continue-at is mutually exclusive with --range");
    return PARAM_BAD_USE;
  }
  const char *p = arg;
  int64_t start;
  // A lone number is completed: "500" is stored as "500-" with a warning. "0-499" has its dash
  // after the number and goes on to the character check, as does "-500", which has no leading
  // number.
  bool has_number = !vorpx_str_number(&p, &start, INT64_MAX);
  if (has_number && *p != '-') {
    warnf(global, "A specified range MUST include at least one dash (-). Appending one for you");
    config->range = std::to_string(start) + "-";
    return PARAM_OK;
  }
  if (has_number) ++p;  // past the dash after the first number
  for (; *p; ++p) {
    // An unexpected character is warned about once and does not reject the range; the argument is
    // stored as given.
    if (!(*p >= '0' && *p <= '9') && *p != ',' && *p != '-') {
      warnf(global,
            "Invalid character is found in given range. A specified range MUST have only digits "
            "in 'start'-'stop'. The server's response to this request is uncertain.");
      break;
    }
  }
  return static_cast<ParamResult>(copy_argument(&config->range, arg, false));
}

ParamResult set_trace(GlobalSettings *global, const char *arg, int32_t type) {
  int rc = copy_argument(&global->trace, arg, false);
  if (rc) return static_cast<ParamResult>(rc);
  // The warnings appear only when the kind of trace changes. Repeating the same option just
  // replaces the stored name.
  if (type == TRACE_BIN && (global->trace_type == TRACE_ASCII || global->trace_type == TRACE_PLAIN))
    warnf(global, "--trace overrides an earlier trace/verbose option");
  if (type == TRACE_ASCII && (global->trace_type == TRACE_BIN || global->trace_type == TRACE_PLAIN))
    warnf(global, "--trace-ascii overrides an earlier trace/verbose option");
  global->trace_type = type;
  return PARAM_OK;
}

ParamResult set_verbose(GlobalSettings *global, bool toggle) {
  if (!toggle) {
    global->verbosity = 0;
    // The switches turned on by higher levels are cleared along with the level, otherwise they
    // would outlast it.
    if (apply_trace_config(global, "-all")) return PARAM_OUT_OF_MEMORY;
    global->trace_type = TRACE_NONE;
    return PARAM_OK;
  }
  // Only -vv in one word counts up; -v -v starts over each time.
  if (!options_in_argument) {
    global->verbosity = 0;
    if (apply_trace_config(global, "-all")) return PARAM_OUT_OF_MEMORY;
  }
  int rc = 0;
  // Each level adds to the ones before. With "-vvvv" the first letter selects TRACE_PLAIN, the
  // second adds ids, time and protocol, the third moves to TRACE_ASCII with ssl, read and write,
  // and the fourth adds network. Verbosity then stands at 4, and further letters change nothing.
  switch (global->verbosity) {
    case 0:
      global->trace = "%";
      // Warns only when another kind of trace was chosen before; no trace or a plain one passes
      // silently.
      if (global->trace_type && global->trace_type != TRACE_PLAIN)
        warnf(global, "-v, --verbose overrides an earlier trace option");
      global->trace_type = TRACE_PLAIN;
      break;
    case 1: rc = apply_trace_config(global, "ids,time,protocol"); break;
    case 2:
      global->trace_type = TRACE_ASCII;
      rc = apply_trace_config(global, "ssl,read,write");
      break;
    case 3: rc = apply_trace_config(global, "network"); break;
    default: return PARAM_OK;
  }
  if (rc) return PARAM_OUT_OF_MEMORY;
  global->verbosity++;
  return PARAM_OK;
}

ParamResult set_parallel_max(GlobalSettings *global, const char *arg) {
  int32_t value;
  int rc = str2unum(&value, arg);
  if (rc) return static_cast<ParamResult>(rc);
  // Clamped before the value is narrowed to 16 bits: 70000 becomes 300, where a bare cast would
  // give 4464. Zero selects 50.
  if (value > 300)
    global->parallel_max = 300;
  else if (value == 0)
    global->parallel_max = 50;
  else
    global->parallel_max = static_cast<uint16_t>(value);
  return PARAM_OK;
}

}  // namespace

// Walks the comma separated list and applies the items in order, so a later one overrides an
// earlier one. "ids,-time" turns trace_ids on and trace_time off. An empty list changes nothing.
int apply_trace_config(GlobalSettings *global, const char *list) {
  const char *p = list;
  while (*p) {
    const char *end = std::strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    const char *from_here = p;
    std::string_view item(p, len);
    bool on = true;
    // A leading sign gives the direction and is removed before the name is compared; an item
    // without one is turned on.
    if (!item.empty() && (item[0] == '+' || item[0] == '-')) {
      on = item[0] == '+';
      item.remove_prefix(1);
    }
    int rc = 0;
    if (same_word(item, "ids")) {
      global->trace_ids = on;
    } else if (same_word(item, "time")) {
      global->trace_time = on;
    } else if (same_word(item, "all")) {
      global->trace_ids = on;
      global->trace_time = on;
      rc = library_trace_config(from_here);
    } else {
      char token[32];
      // Rebuilds the item with an explicit sign and a terminator. The buffer has room for the
      // sign, 30 characters and the terminator; a longer name is cut.
      std::snprintf(token, sizeof(token), "%c%.*s", on ? '+' : '-', static_cast<int>(item.size()),
                    item.data());
      rc = library_trace_config(token);
    }
    if (rc) return rc;
    if (!end) break;
    p = end + 1;
    // Skips a single blank after the comma, so "ids, time" works like "ids,time".
    if (*p == ' ') ++p;
  }
  return 0;
}

ParamResult run_option_flag(OptionCode code, bool toggle, ToolConfig *config) {
  GlobalSettings *global = config->global;
  switch (code) {
    // This result and the manual and version ones below are requests to the caller, not errors,
    // and leave the configuration unchanged.
    case OPT_NEXT: return PARAM_NEXT_SECTION;
    case OPT_DISABLE: return PARAM_OK;  // only counts as the first argument
    case OPT_MANUAL: return toggle ? PARAM_MANUAL_WANTED : PARAM_OK;
    case OPT_VERSION: return toggle ? PARAM_VERSION_WANTED : PARAM_OK;
    case OPT_REMOTE_NAME: return set_remote_name(config, toggle);
    case OPT_REMOTE_NAME_ALL: config->remote_name_all = toggle; break;
    case OPT_CREATE_DIRS: config->create_dirs = toggle; break;
    case OPT_REMOTE_HEADER_NAME: config->remote_header_name = toggle; break;
    case OPT_REMOTE_TIME: config->remote_time = toggle; break;
    case OPT_CLOBBER:
      // Only the negative form conflicts with a continue offset; asking for clobbering is fine
      // with one.
      if (!toggle && config->continue_at_set) {
        errorf(global, "--continue-at is mutually exclusive with --no-clobber");
        return PARAM_BAD_USE;
      }
      // The value 1 for the negative form is the one set_continue_at tests for, so the two places
      // must agree.
      config->clobber_mode = toggle ? 2 : 1;
      break;
    case OPT_SKIP_EXISTING: config->skip_existing = toggle; break;
    case OPT_REMOVE_ON_ERROR:
      if (toggle && config->continue_at_set) {
        errorf(global, "--continue-at is mutually exclusive with --remove-on-error");
        return PARAM_BAD_USE;
      }
      config->remove_on_error = toggle;
      break;
    case OPT_XATTR: config->xattr = toggle; break;
    case OPT_BUFFER: config->buffer = toggle; break;
    case OPT_GLOBOFF: config->globoff = toggle; break;
    case OPT_VERBOSE: return set_verbose(global, toggle);
    case OPT_TRACE_IDS: global->trace_ids = toggle; break;
    case OPT_TRACE_TIME: global->trace_time = toggle; break;
    case OPT_SILENT: global->silent = toggle; break;
    case OPT_SHOW_ERROR: global->show_error = toggle; break;
    case OPT_PROGRESS_BAR: global->progress_bar = toggle ? 1 : 0; break;
    case OPT_PROGRESS_METER: global->progress_meter = toggle; break;
    case OPT_STYLED_OUTPUT: global->styled_output = toggle; break;
    case OPT_PARALLEL: global->parallel = toggle; break;
    case OPT_PARALLEL_IMMEDIATE: global->parallel_immediate = toggle; break;
    case OPT_FAIL_EARLY: global->fail_early = toggle; break;
    default: return PARAM_NOT_BUILT;
  }
  return PARAM_OK;
}

ParamResult run_option_arg(OptionCode code, const char *arg, ToolConfig *config) {
  GlobalSettings *global = config->global;
  switch (code) {
    case OPT_URL:
      // Must come before the "@" test, so that an empty argument gets its own result.
      if (!*arg) return PARAM_BLANK_ARGUMENT;
      if (arg[0] == '@') return urls_from_file(config, arg + 1);
      return add_url(config, arg, false);
    case OPT_CONFIG:
      if (parseconfig(arg, global)) {
        errorf(global, "cannot read config from '%s'", arg);
        return PARAM_READ_FAILED;
      }
      return PARAM_OK;
    case OPT_LIBVORP:
      warnf(global, "--libvorp option was disabled at build-time");
      return PARAM_UNKNOWN_OPTION;
    case OPT_OUTPUT: return set_output(config, arg);
    case OPT_OUTPUT_DIR:
      return static_cast<ParamResult>(copy_argument(&config->output_dir, arg, false));
    case OPT_CREATE_FILE_MODE:
      // Read as octal: "644" gives 0644, which is 420 in decimal. The limit 0777 is octal too.
      return static_cast<ParamResult>(oct2nummax(&config->create_file_mode, arg, 0777));
    case OPT_UPLOAD_FILE: return set_upload(config, arg);
    case OPT_DUMP_HEADER:
      return static_cast<ParamResult>(copy_argument(&config->dump_header, arg, false));
    case OPT_ETAG_SAVE: return set_etag(config, &config->etag_save, arg);
    case OPT_ETAG_COMPARE: return set_etag(config, &config->etag_compare, arg);
    case OPT_WRITE_OUT: return set_write_out(config, arg);
    case OPT_CONTINUE_AT: return set_continue_at(config, arg);
    case OPT_RANGE: return set_range(config, arg);
    case OPT_STDERR: tool_set_stderr_file(global, arg); return PARAM_OK;
    case OPT_TRACE: return set_trace(global, arg, TRACE_BIN);
    case OPT_TRACE_ASCII: return set_trace(global, arg, TRACE_ASCII);
    case OPT_TRACE_CONFIG: return apply_trace_config(global, arg) ? PARAM_OUT_OF_MEMORY : PARAM_OK;
    case OPT_PARALLEL_MAX: return set_parallel_max(global, arg);
    case OPT_RATE: return static_cast<ParamResult>(parse_rate(global, arg));
    default: return PARAM_NOT_BUILT;
  }
}
