// Stand-ins until the option table and help screens exist: just enough for
// URLs, --help, --version and --, everything else is refused.
#include <cstdio>
#include <cstring>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_help.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

// Walks the arguments in order from argv[1] and stops at the first one that asks for help, version
// or manual or is unknown, so URLs before it are already stored. global->last_config must be set
// beforehand, because URLs go into that section.
ParamResult parse_args(GlobalSettings *global, int argc, char *argv[]) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!arg) return PARAM_OUT_OF_MEMORY;
    // Only the first -- acts as a separator; a later one is taken as a URL, and so is --help after
    // it.
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (!options || arg[0] != '-') {
      getout *entry = config_next_url_entry(global->last_config);
      if (!entry) return PARAM_OUT_OF_MEMORY;
      entry->url = arg;
      entry->url_set = true;
      global->last_config->url_total++;
      continue;
    }
    // Help is printed right here, while version and manual are only reported through the return
    // value.
    if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
      tool_help(nullptr);
      return PARAM_HELP_SHOWN;
    }
    if (!std::strcmp(arg, "-V") || !std::strcmp(arg, "--version")) return PARAM_VERSION_WANTED;
    if (!std::strcmp(arg, "-M") || !std::strcmp(arg, "--manual")) return PARAM_MANUAL_WANTED;
    // Accepted in any position before -- and has no effect here.
    if (!std::strcmp(arg, "-q") || !std::strcmp(arg, "--disable")) continue;
    helpf(tool_stderr, "option %s: is unknown", arg);
    return PARAM_UNKNOWN_OPTION;
  }
  return PARAM_OK;
}

void tool_help(const char *subject) {
  (void)subject;
  std::puts("Usage: vorp [options...] <url>");
}

void tool_version_info() {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  std::printf("vorp %s (libvorp/%s)\n", VORP_VERSION, info ? info->version : "?");
}

int tool_list_engines() {
  std::puts("Build-time engines:");
  std::puts("  <none>");
  return 0;
}
