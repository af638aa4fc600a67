/*
 * Turns a command line into one result code. operate reads the optional default configuration,
 * then the arguments, and either answers a request such as version or help or hands over to
 * run_transfers. That prepares every section, lets the serial or parallel driver work through the
 * global transfer list, and finishes whatever the driver left there. The share is created before
 * the transfers and freed after the last of them is finished. In run_transfers the first error is
 * the one kept, and later steps add theirs only if there was none.
 */
#include "core/tool_operate.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_help.h"
#include "cmdline/tool_libinfo.h"
#include "core/tool_cfgable.h"
#include "core/tool_share.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "ssls/tool_ssls.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Finishes what an early stop left on the transfer list.
int drain_transfers(GlobalSettings *global, int result) {
  // The list is not empty after a driver stopped early, nor after a parallel run that planned
  // skipped transfers, since the parallel driver passes over them.
  PerTransfer *per = transfers.head;
  while (per) {
    bool retry = false;
    int64_t delay_ms = 0;
    int rc = finish_transfer(global, per, result, &retry, &delay_ms);
    // Only the first failure is kept; it is also what the remaining transfers are finished with.
    if (!result) result = rc;
    clean_getout(per->config);
    per = remove_transfer(per);
  }
  return result;
}

int run_transfers(GlobalSettings *global) {
  ToolShare *share = tool_share_create(!global->parallel);
  if (!share) return VORP_OUT_OF_MEMORY;

  ToolConfig *first = global->first_config;
  // Needs both the option and a library that can export sessions; otherwise the option has no
  // effect here.
  const bool sessions = global->ssl_sessions && feature_ssls_export;
  int result = VORP_OK;
  // If loading fails, no transfer runs and nothing is saved, so the session file is not rewritten.
  if (sessions) result = tool_ssls_load(first, share, global->ssl_sessions->c_str());

  if (!result) {
    // Counts sections from 0 for the password prompts. The first failure ends the loop and keeps
    // the drivers from starting.
    size_t index = 0;
    for (ToolConfig *config = first; config && !result; config = config->next)
      result = get_args(config, index++);

    global->current_config = first;
    // Both display settings are put back after the drain, so changes made for single transfers do
    // not outlast the run.
    const bool progress_meter = global->progress_meter;
    const bool is_tty = global->is_tty;
    if (!result)
      result =
          global->parallel ? parallel_transfers(global, share) : serial_transfers(global, share);

    // Must precede the session save and the release of the share, because handles still on the
    // list are cleaned up here.
    result = drain_transfers(global, result);
    global->progress_meter = progress_meter;
    global->is_tty = is_tty;

    if (sessions) {
      // Runs even when transfers failed, but its own error counts only if nothing went wrong
      // before.
      int rc = tool_ssls_save(first, share, global->ssl_sessions->c_str());
      if (!result) result = rc;
    }
  }
  tool_share_free(share);
  return result;
}

}  // namespace

bool operate_reads_default_config(int argc, char *argv[]) {
  // -q (alone or first in a cluster such as -qv) and --disable keep it
  // unread, but only as the first argument.
  if (argc < 2 || !argv[1]) return true;
  // Only these spellings match: "-sq" or "--quiet" as first argument still lets the file be read.
  return std::strncmp(argv[1], "-q", 2) != 0 && std::strcmp(argv[1], "--disable") != 0;
}

// Requests for information count as success; errors without a code of their own become
// VORP_FAILED_INIT.
int operate_param_result(GlobalSettings *global, int param_result) {
  switch (param_result) {
    case PARAM_OK: return VORP_OK;
    case PARAM_HELP_SHOWN: return VORP_OK;
    case PARAM_MANUAL_WANTED:
      warnf(global, "built-in manual was disabled at build-time");
      return VORP_OK;
    case PARAM_VERSION_WANTED: tool_version_info(); return VORP_OK;
    case PARAM_ENGINES_WANTED: tool_list_engines(); return VORP_OK;
    case PARAM_CA_DUMP_WANTED: return VORP_OK;
    case PARAM_UNKNOWN_PROTOCOL: return VORP_UNSUPPORTED_PROTOCOL;
    case PARAM_READ_FAILED: return VORP_READ_ERROR;
    default: return VORP_FAILED_INIT;
  }
}

int operate(GlobalSettings *global, int argc, char *argv[]) {
  std::setlocale(LC_ALL, "");
  // Write-out and progress numbers always use "." as decimal separator.
  std::setlocale(LC_NUMERIC, "C");

  // The default file is optional: a failure to read it is no error.
  if (operate_reads_default_config(argc, argv)) parseconfig(nullptr, global);

  int result;
  // Without arguments the run can still go ahead if the default file supplied a URL, which is why
  // this test follows parseconfig.
  if (argc < 2 && !global->first_config->url_list) {
    helpf(tool_stderr, nullptr);
    result = VORP_FAILED_INIT;
  } else {
    int param = parse_args(global, argc, argv);
    if (param != PARAM_OK)
      result = operate_param_result(global, param);
    else
      result = run_transfers(global);
  }

  varcleanup(global);
  // The library hands out its texts with malloc.
  std::free(global->known_hosts);
  // Cleared so that the freed text cannot be reached through global, which outlives this call.
  global->known_hosts = nullptr;
  return result;
}
