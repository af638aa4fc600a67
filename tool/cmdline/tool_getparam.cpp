// The option dispatcher and the walk over the command line.
#include "cmdline/tool_getparam.h"

#include <cstring>

#include "cmdline/tool_handlers.h"
#include "cmdline/tool_help.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_options.h"
#include "cmdline/tool_opts_http.h"
#include "cmdline/tool_opts_net.h"
#include "cmdline/tool_opts_tls.h"
#include "cmdline/tool_vars.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"

// Options handled from the latest argument, reset by each getparameter call. A cluster of two
// flags such as "-ab" counts 2.
int options_in_argument = 0;

namespace {

// UTF-8 of U+201C, the curly quote that word processors put in pasted commands.
constexpr char kLeftDoubleQuote[] = "\xe2\x80\x9c";

// Each handler group answers PARAM_NOT_BUILT for a code it does not handle, which passes the
// option on to the next group. If the last one also declines, that result goes back to the caller
// as the error.
ParamResult dispatch_flag(const OptionEntry *opt, bool toggle, ToolConfig *config) {
  ParamResult rc = run_option_flag(opt->code(), toggle, config);
  if (rc == PARAM_NOT_BUILT) rc = http_option_flag(opt->code(), toggle, config);
  if (rc == PARAM_NOT_BUILT) rc = tls_option_flag(opt->code(), toggle, config);
  if (rc == PARAM_NOT_BUILT) rc = net_option_flag(opt->code(), toggle, config);
  return rc;
}

ParamResult dispatch_arg(const OptionEntry *opt, const char *arg, ToolConfig *config) {
  switch (opt->code()) {
    // Kept for old command lines; they have no effect.
    case OPT_KRB4:
    case OPT_SOCKS5_GSSAPI_SERVICE: return PARAM_OK;
    case OPT_VARIABLE: return static_cast<ParamResult>(setvariable(config->global, arg));
    default: break;
  }
  ParamResult rc = run_option_arg(opt->code(), arg, config);
  if (rc == PARAM_NOT_BUILT) rc = http_option_arg(opt->code(), arg, config);
  if (rc == PARAM_NOT_BUILT) rc = tls_option_arg(opt->code(), arg, config);
  if (rc == PARAM_NOT_BUILT) rc = net_option_arg(opt->code(), arg, config);
  return rc;
}

// Common checks before an option reaches its handler. A deprecated option succeeds with a warning,
// and an argument it takes has already been consumed by getparameter, so it is not mistaken for a
// URL.
ParamResult one_option(const OptionEntry *opt, bool toggle, const char *arg, ToolConfig *config) {
  GlobalSettings *global = config->global;
  if (opt->deprecated()) {
    warnf(global, "--%s is deprecated and has no function anymore", opt->name);
    return PARAM_OK;
  }
  if (!opt->takes_arg()) return dispatch_flag(opt, toggle, config);
  // arg is not null here, because getparameter refuses a missing argument first. A lone "-" is
  // exempt through the arg[1] test, and both checks only warn.
  if (opt->kind() == ARG_FILE && arg[0] == '-' && arg[1]) {
    warnf(global, "The filename argument '%s' looks like a flag.", arg);
  } else if (!std::strncmp(arg, kLeftDoubleQuote, 3)) {
    warnf(global,
          "The argument '%s' starts with a Unicode quote where maybe an ASCII \" was intended?",
          arg);
  }
  return dispatch_arg(opt, arg, config);
}

}  // namespace

// Handles one command line argument, which may be a long option or a cluster of short ones.
// *usedarg tells the caller that nextarg was consumed and must be skipped.
ParamResult getparameter(const char *flag, const char *nextarg, bool *usedarg, ToolConfig *config) {
  *usedarg = false;
  options_in_argument = 0;

  const OptionEntry *opt = nullptr;
  bool toggle = true;
  bool single = false;
  const char *parse = nullptr;
  // Holds the expanded argument until the handler has copied it.
  DynBuffer expanded;

  if (flag[0] == '-' && flag[1] != '-') {
    single = true;
    parse = flag + 1;
  } else {
    const char *word = flag[0] == '-' ? flag + 2 : flag;
    bool expand = false;
    // The two prefixes exclude each other: after "no-" is removed, the remainder is looked up as
    // it is, even if it begins with "expand-".
    if (!std::strncmp(word, "no-", 3)) {
      word += 3;
      toggle = false;
    } else if (!std::strncmp(word, "expand-", 7)) {
      word += 7;
      expand = true;
    }
    opt = findlongopt(word);
    if (!opt) return PARAM_UNKNOWN_OPTION;
    if (!toggle && opt->kind() != ARG_BOOL) return PARAM_NO_NEGATION;
    // Without a next argument nothing is expanded, and an option that needs one fails later with
    // PARAM_MISSING_ARGUMENT.
    if (expand && nextarg) {
      if (!opt->takes_arg()) return PARAM_EXPAND_FAILED;
      bool replaced = false;
      int rc = varexpand(config->global, nextarg, &expanded, &replaced);
      if (rc) return static_cast<ParamResult>(rc);
      // nextarg now points into expanded, which is why that buffer is declared outside this block
      // and lives until the function returns.
      if (replaced) nextarg = vorpx_dyn_ptr(&expanded);
    }
  }

  ParamResult rc = PARAM_OK;
  // A long option passes through once. A cluster looks up one letter per round until a letter
  // takes an argument, a handler returns anything but PARAM_OK, or the text ends.
  for (;;) {
    if (single) {
      opt = findshortopt(*parse);
      if (!opt) return PARAM_UNKNOWN_OPTION;
      // Some short letters stand for the off state of their option, so the direction is set anew
      // for each letter.
      toggle = !opt->negated_short();
    }
    if (opt->needs_tls() && !feature_ssl) return PARAM_NOT_SUPPORTED;

    const char *arg = nullptr;
    bool arg_in_cluster = false;
    if (opt->takes_arg()) {
      // The rest of the cluster is the argument: in "-xfile", if x takes one, it receives "file"
      // and nextarg is left alone.
      if (single && parse[1]) {
        arg = parse + 1;
        arg_in_cluster = true;
      } else if (opt->code() != OPT_HELP) {
        if (!nextarg) return PARAM_MISSING_ARGUMENT;
        arg = nextarg;
        *usedarg = true;
      } else {
        // Help takes its argument optionally, so a null nextarg is accepted and *usedarg stays
        // false; the return below ends processing anyway.
        arg = nextarg;
      }
      if (opt->code() == OPT_HELP) {
        tool_help(arg && *arg ? arg : nullptr);
        return PARAM_HELP_SHOWN;
      }
    }
    rc = one_option(opt, toggle, arg, config);
    ++options_in_argument;
    // The increment comes last, so parse moves on only when no other condition has ended the loop.
    if (!single || arg_in_cluster || *usedarg || rc != PARAM_OK || !*++parse) break;
  }
  return rc;
}

const char *param2text(int code) {
  switch (code) {
    case PARAM_UNKNOWN_OPTION: return "is unknown";
    case PARAM_MISSING_ARGUMENT: return "requires parameter";
    case PARAM_BAD_USE: return "is badly used here";
    case PARAM_TRAILING_GARBAGE: return "had unsupported trailing garbage";
    case PARAM_NOT_A_NUMBER: return "expected a proper numerical parameter";
    case PARAM_NEGATIVE_NUMBER: return "expected a positive numerical parameter";
    case PARAM_NOT_SUPPORTED: return "the installed libvorp version does not support this";
    case PARAM_UNKNOWN_PROTOCOL: return "a specified protocol is unsupported by libvorp";
    case PARAM_OUT_OF_MEMORY: return "out of memory";
    case PARAM_NO_NEGATION: return "the given option cannot be reversed with a --no- prefix";
    case PARAM_NUMBER_TOO_LARGE: return "too large number";
    case PARAM_RESUME_WITH_HEADER_NAME:
      return "--continue-at and --remote-header-name cannot be combined";
    case PARAM_READ_FAILED: return "error encountered when reading a file";
    case PARAM_EXPAND_FAILED: return "variable expansion failure";
    case PARAM_BLANK_ARGUMENT: return "blank argument where content is expected";
    case PARAM_VARIABLE_SYNTAX: return "syntax error in --variable argument";
    case PARAM_NOT_BUILT: return "is not supported by this build yet";
    default: return "unknown error";
  }
}

// Walks the arguments, sends each to the section being filled and reports the first failure. After
// "--" every argument is treated as a URL, even with a leading dash.
ParamResult parse_args(GlobalSettings *global, int argc, char *argv[]) {
  ToolConfig *config = global->first_config;
  bool options = true;
  ParamResult result = PARAM_OK;
  const char *culprit = nullptr;

  for (int i = 1; i < argc && result == PARAM_OK; ++i) {
    // Remembered so that the message at the end can name the argument that failed.
    culprit = argv[i];
    if (!culprit) {
      result = PARAM_OUT_OF_MEMORY;
      break;
    }
    bool used = false;
    if (options && culprit[0] == '-') {
      if (!std::strcmp(culprit, "--")) {
        options = false;
        continue;
      }
      const char *nextarg = i + 1 < argc ? argv[i + 1] : nullptr;
      result = getparameter(culprit, nextarg, &used, config);
      // Read again after each option, so that later options go to the section now at the end of
      // the list.
      config = global->last_config;
      // A request for a new section and not an error. It is granted only if the current section
      // already has a URL, so no section is left without one.
      if (result == PARAM_NEXT_SECTION) {
        result = PARAM_OK;
        if (config->url_list && config->url_list->url) {
          config = config_add_section(global);
          if (!config) {
            result = PARAM_OUT_OF_MEMORY;
            break;
          }
        } else {
          errorf(global, "missing URL before --next");
          result = PARAM_BAD_USE;
        }
      } else if (result == PARAM_OK && used) {
        // Steps over the argument the option consumed, which would otherwise be parsed again as an
        // option or URL.
        ++i;
      }
    } else {
      result = getparameter("--url", culprit, &used, config);
    }
  }

  // Every section, not just the last: a resume offset taken from one file
  // would be applied to the differently named file the server picks.
  for (ToolConfig *c = global->first_config; result == PARAM_OK && c; c = c->next) {
    if (c->remote_header_name && c->continue_at_auto) {
      result = PARAM_RESUME_WITH_HEADER_NAME;
      // The conflict lies between two options, so the message is printed without naming a single
      // argument.
      culprit = nullptr;
    }
  }

  // Results from PARAM_HELP_SHOWN to PARAM_CA_DUMP_WANTED are returned without an error message.
  // The test compares enum values, so a new error code must lie outside that range to be reported.
  if (result != PARAM_OK && (result < PARAM_HELP_SHOWN || result > PARAM_CA_DUMP_WANTED)) {
    if (culprit && std::strcmp(culprit, ":"))
      helpf(tool_stderr, "option %s: %s", culprit, param2text(result));
    else
      helpf(tool_stderr, "%s", param2text(result));
  }
  return result;
}
