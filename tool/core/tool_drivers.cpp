// The serial and parallel drivers: run what transfer construction plans,
// finish every attempt and obey the retry decision.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cmdline/tool_libinfo.h"
#include "core/tool_callbacks.h"
#include "core/tool_cfgable.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "io/tool_progress.h"
#include "support/tool_msgs.h"
#include "support/tool_util.h"
#include "vorp/easy.h"
#include "vorp/multi.h"

namespace {

// Transfers currently handed to the multi handle.
int64_t all_added = 0;

// Longest single wait in the parallel loop. It also bounds how late a retried transfer, whose
// start_at is in whole seconds, is noticed.
constexpr int kPollMs = 1000;

// Plans one transfer and then more while they come out skipped.
int plan_unskipped(GlobalSettings *global, ToolShare *share, bool *added) {
  bool skipped = false;
  bool any = false;
  int rc;
  do {
    rc = plan_next_transfer(global, share, added, &skipped);
    // A later round may add nothing, so an addition from an earlier round is remembered here.
    any = any || *added;
  } while (!rc && skipped);
  *added = any;
  return rc;
}

// Tops the multi handle up to parallel_max running transfers and plans new ones on the way. *more
// tells the caller to come back: either the limit ended the walk early or a retry is still waiting
// for its time.
int fill_parallel_slots(GlobalSettings *global, VorpMulti *multi, ToolShare *share, bool *more,
                        bool *added_any) {
  *more = false;
  *added_any = false;
  bool added = false;
  // Planning runs ahead of need, but only while the list is short: with parallel_max 50, nothing
  // is planned here once 100 transfers are listed.
  if (transfers.count < 2 * static_cast<int64_t>(global->parallel_max)) {
    int rc = plan_unskipped(global, share, &added);
    if (rc) return rc;
  }
  bool waiting = false;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  PerTransfer *per = transfers.head;
  // per->next is read after the planning call in the body, so a transfer linked behind this one
  // there is reached in the same walk.
  for (; per && all_added < global->parallel_max; per = per->next) {
    if (per->added || per->skip) continue;
    // start_at is 0 unless a retry set a delay. A transfer not yet due is passed over without
    // holding up those behind it.
    if (per->start_at && per->start_at > now) {
      waiting = true;
      continue;
    }
    per->added = true;
    int rc = begin_attempt(per);
    if (rc) return rc;
    char *errorbuf = static_cast<char *>(std::malloc(VORP_ERROR_SIZE));
    if (!errorbuf) return VORP_OUT_OF_MEMORY;
    VorpEasy *h = per->handle;
    // Waiting only pays where a connection can carry several transfers at
    // once; over HTTP/1 it would run the transfers to one host one by one.
    if (!global->parallel_immediate && feature_http2)
      vorp_easy_setopt(h, VORPOPT_WAIT_FOR_REUSE, true);
    // The way back from a finished handle to its transfer: parallel_transfers reads this pointer
    // when the completion message arrives.
    vorp_easy_setopt(h, VORPOPT_PRIVATE, static_cast<void *>(per));
    vorp_easy_setopt(h, VORPOPT_PROGRESS_FUNCTION, xferinfo_cb);
    vorp_easy_setopt(h, VORPOPT_PROGRESS_DATA, static_cast<void *>(per));
    vorp_easy_setopt(h, VORPOPT_NO_PROGRESS, false);
    if (vorp_multi_add_handle(multi, h)) {
      std::free(errorbuf);
      return VORP_OUT_OF_MEMORY;
    }
    rc = plan_unskipped(global, share, &added);
    if (rc) {
      std::free(errorbuf);
      return rc;
    }
    errorbuf[0] = 0;
    // A retried transfer brings the buffer of its earlier attempt.
    std::free(per->error_buffer);
    // From here the transfer owns the buffer and finish_transfer frees it; until here each error
    // return has to.
    per->error_buffer = errorbuf;
    vorp_easy_setopt(h, VORPOPT_ERROR_BUFFER, errorbuf);
    all_added++;
    *added_any = true;
  }
  *more = per != nullptr || waiting;
  return VORP_OK;
}

// Fatal codes end the run by themselves, other failures only with fail_early. VORP_READ_ERROR, for
// example, lets the remaining transfers go on by default.
bool stops_run(const GlobalSettings *global, int result) {
  return is_fatal_result(result) || (result && global->fail_early);
}

}  // namespace

bool is_fatal_result(int result) {
  switch (result) {
    case VORP_FAILED_INIT:
    case VORP_OUT_OF_MEMORY:
    case VORP_BAD_FUNCTION_ARGUMENT:
    case VORP_UNKNOWN_OPTION: return true;
    default: return false;
  }
}

// Runs before every attempt, retries included. finish_transfer has closed the previous descriptor
// by then, so opening the file again makes a retry send it from its first byte.
int begin_attempt(PerTransfer *per) {
  int64_t size = -1;
  if (per->upload_file && !stdin_upload(per->upload_file)) {
    struct stat st;
    int fd = open(per->upload_file, O_RDONLY);
    if (fd == -1 || fstat(fd, &st)) {
      helpf(tool_stderr, "cannot open '%s'", per->upload_file);
      if (fd != -1) close(fd);
      // infd_owned stays unset, so finish_transfer does not close descriptor 0.
      per->infd = 0;
      return VORP_READ_ERROR;
    }
    per->infd = fd;
    per->infd_owned = true;
    // Only a regular file has a length known up front. For a pipe or device upload_size stays -1
    // and the handle is told no size.
    if (S_ISREG(st.st_mode)) {
      size = static_cast<int64_t>(st.st_size);
      vorp_easy_setopt(per->handle, VORPOPT_UPLOAD_SIZE, static_cast<long long>(size));
    }
  }
  per->upload_size = size;
  // Without this, a message from the previous attempt could be printed for this one.
  if (per->error_buffer) per->error_buffer[0] = 0;
  per->start = vorpx_now();
  return VORP_OK;
}

int serial_transfers(GlobalSettings *global, ToolShare *share) {
  bool added = false, skipped = false;
  int result = plan_next_transfer(global, share, &added, &skipped);
  if (result) return result;
  if (!added) {
    errorf(global, "no transfer performed");
    return VORP_READ_ERROR;
  }

  int returncode = VORP_OK;
  PerTransfer *per = transfers.head;
  while (per) {
    ToolTimestamp start = vorpx_now();
    result = VORP_OK;
    if (!per->skip) {
      // On failure the transfer stays on the list, and drain_transfers finishes it after the
      // driver returns.
      result = begin_attempt(per);
      if (result) break;
      result = vorp_easy_perform(per->handle);
    }
    bool retry = false;
    int64_t delay_ms = 0;
    returncode = finish_transfer(global, per, result, &retry, &delay_ms);
    // per is not advanced, so the same transfer runs again with its handle and outputs intact.
    if (retry) {
      vorpx_wait_ms(delay_ms);
      continue;
    }

    bool bailout = stops_run(global, returncode);
    if (!bailout) {
      // The next transfer exists before this one goes, so that a shared
      // header-dump file is not truncated.
      bool more = false;
      result = plan_unskipped(global, share, &more);
      if (result) {
        returncode = result;
        bailout = true;
      }
    }
    per = remove_transfer(per);
    if (!per || bailout) break;

    // The interval counts from the start of the latest attempt, finishing and planning included.
    // With an interval of 1000 ms and 300 ms used, it waits 700 ms.
    if (global->rate_interval_ms) {
      int64_t took = vorpx_timediff(vorpx_now(), start);
      if (took < global->rate_interval_ms) {
        int64_t wait = global->rate_interval_ms - took;
        notef(global, "Transfer took %lld ms, waits %ldms as set by --rate",
              static_cast<long long>(took), static_cast<long>(wait));
        vorpx_wait_ms(wait);
      }
    }
  }
  // returncode is overwritten by each transfer, so without fail_early the run reports its last
  // transfer. result only fills in when begin_attempt broke out of the loop.
  if (!returncode) returncode = result;
  if (returncode) single_transfer_cleanup(global->current_config);
  return returncode;
}

int parallel_transfers(GlobalSettings *global, ToolShare *share) {
  ToolTimestamp start = vorpx_now();
  VorpMulti *multi = vorp_multi_init();
  if (!multi) return VORP_OUT_OF_MEMORY;

  bool more = false, added = false;
  int result = fill_parallel_slots(global, multi, share, &more, &added);
  if (result) {
    vorp_multi_cleanup(multi);
    return result;
  }

  // Starts at 1 so the loop does not take the run for finished before vorp_multi_perform has
  // counted.
  int still_running = 1;
  int mcode = VORPM_OK;
  bool bailing = false, abort_marked = false;
  int64_t last_fill = static_cast<int64_t>(std::time(nullptr));
  if (all_added) {
    while (true) {
      if (bailing) {
        if (!still_running) break;
        // Marked once and only for transfers already started. The loop then keeps driving the
        // handles until none is running.
        if (!abort_marked) {
          for (PerTransfer *p = transfers.head; p; p = p->next)
            if (p->added) p->abort = true;
          abort_marked = true;
        }
      }
      mcode = vorp_multi_poll(multi, kPollMs, nullptr);
      if (!mcode) mcode = vorp_multi_perform(multi, &still_running);
      if (mcode) break;
      progress_meter(global, &start, false);

      bool got_message = false;
      int queued = 0;
      while (VorpMsg *msg = vorp_multi_info_read(multi, &queued)) {
        if (msg->kind != VORPMSG_DONE) continue;
        got_message = true;
        VorpEasy *easy = msg->handle;
        int tres = msg->result;
        void *priv = nullptr;
        vorp_easy_getinfo(easy, VORPINFO_PRIVATE, &priv);
        PerTransfer *ended = static_cast<PerTransfer *>(priv);
        // The handle must leave the multi handle first: finish_transfer either destroys it or
        // keeps it for a retry, which fill_parallel_slots adds again.
        vorp_multi_remove_handle(multi, easy);
        if (ended->abort && tres == VORP_ABORTED_BY_CALLBACK && ended->error_buffer)
          std::snprintf(ended->error_buffer, VORP_ERROR_SIZE, "%s",
                        "Transfer aborted due to critical error in another transfer");
        bool retry = false;
        int64_t delay_ms = 0;
        int tcode = finish_transfer(global, ended, tres, &retry, &delay_ms);
        progress_finalize(ended);
        all_added--;
        if (retry) {
          // The transfer stays listed and becomes eligible for the next fill. The delay is cut to
          // whole seconds: 2500 ms gives now + 2.
          ended->added = false;
          ended->start_at =
              delay_ms ? static_cast<int64_t>(std::time(nullptr)) + delay_ms / 1000 : 0;
          continue;
        }
        // A success never clears an earlier failure, and a transfer aborted because of an error
        // does not replace that error with its own code.
        if (tcode && !(ended->abort && result)) result = tcode;
        if (stops_run(global, result)) bailing = true;
        remove_transfer(ended);
      }

      if (!bailing) {
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Refills when a slot came free, otherwise at most once per clock second, which is enough
        // to catch a start_at that has come due.
        if (got_message || now != last_fill) {
          last_fill = now;
          int rc = fill_parallel_slots(global, multi, share, &more, &added);
          if (rc) result = rc;
          // The running count was taken before these were added; a 0 left standing could end the
          // loop with fresh transfers inside.
          if (added) still_running = 1;
        }
      }
      if (stops_run(global, result)) bailing = true;
      // With nothing running, more alone keeps the loop alive for a retry that is still waiting
      // out its delay.
      if (mcode || !(still_running || (more && !bailing))) break;
    }
    progress_meter(global, &start, true);
  }

  // A failure of the multi handle itself overrides whatever the transfers reported.
  if (mcode)
    result = mcode == VORPM_OUT_OF_MEMORY ? VORP_OUT_OF_MEMORY : VORP_BAD_FUNCTION_ARGUMENT;
  vorp_multi_cleanup(multi);
  return result;
}
