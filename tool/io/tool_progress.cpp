/*
 * Sums the progress of parallel transfers into one status line on tool_stderr. xferinfo_cb stores
 * the library's counters in the transfer, and progress_meter walks the transfer list, adds them to
 * the sums of ended transfers and has meter_status_line format the result and record a speed
 * sample. Those sums, the expected totals and the samples share one static MeterState. Flags in
 * the transfer let progress_meter and progress_finalize add its expected size only once between
 * them. A finalized transfer still in the list would have its bytes counted twice.
 */
#include "io/tool_progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

constexpr int64_t kK = 1024;
constexpr int64_t kM = 1024 * kK;
constexpr int64_t kG = 1024 * kM;
constexpr int64_t kT = 1024 * kG;
constexpr int64_t kP = 1024 * kT;

// One decimal of a quotient. (b mod M) / (M / 10) reaches 10 for the last few
// bytes of each unit; those still read as .9, never as a two-digit tenth.
long long tenths(int64_t bytes, int64_t unit) {
  // For kM the divisor is 104857, so remainders from 1048570 to 1048575 give 10 and are capped.
  long long t = (bytes % unit) / (unit / 10);
  return t > 9 ? 9 : t;
}

void percent(char out[4], bool known, int64_t done, int64_t total) {
  std::strcpy(out, "--");
  if (!known || !total) return;
  // Above this the product with 100 would leave the int64 range.
  constexpr int64_t kLimit = INT64_MAX / 100;
  // Dividing by a hundredth of the total replaces the multiplication; the fallback of 1 prevents a
  // zero divisor when the total is below 100.
  int64_t hundredth = total / 100 ? total / 100 : 1;
  long long p = done < kLimit ? done * 100 / total : done / hundredth;
  std::snprintf(out, 4, "%3lld", p);
}

}  // namespace

void meter_size(char out[6], int64_t b) {
  char buf[32];
  // Each limit lies where the format before it would run out of its five columns: 99999 is printed
  // in full, 100000 becomes "  97k", and 10240000 becomes " 9.7M".
  if (b < 100000)
    std::snprintf(buf, sizeof buf, "%5lld", static_cast<long long>(b));
  else if (b < 10000 * kK)
    std::snprintf(buf, sizeof buf, "%4lldk", static_cast<long long>(b / kK));
  else if (b < 100 * kM)
    std::snprintf(buf, sizeof buf, "%2lld.%lldM", static_cast<long long>(b / kM), tenths(b, kM));
  else if (b < 10000 * kM)
    std::snprintf(buf, sizeof buf, "%4lldM", static_cast<long long>(b / kM));
  else if (b < 100 * kG)
    std::snprintf(buf, sizeof buf, "%2lld.%lldG", static_cast<long long>(b / kG), tenths(b, kG));
  else if (b < 10000 * kG)
    std::snprintf(buf, sizeof buf, "%4lldG", static_cast<long long>(b / kG));
  else if (b < 10000 * kT)
    std::snprintf(buf, sizeof buf, "%4lldT", static_cast<long long>(b / kT));
  else
    std::snprintf(buf, sizeof buf, "%4lldP", static_cast<long long>(b / kP));
  std::memcpy(out, buf, 5);
  out[5] = '\0';
}

// Fills exactly eight columns. 359999 seconds still reads "99:59:59", while 360000 switches to
// days and hours as "  4d 04h". Zero and negative values show dashes.
void meter_time(char out[9], int64_t s) {
  char buf[32];
  long long secs = s;
  if (secs <= 0) {
    std::strcpy(buf, "--:--:--");
  } else if (secs / 3600 <= 99) {
    std::snprintf(buf, sizeof buf, "%2lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
  } else {
    long long days = secs / 86400;
    if (days <= 999)
      std::snprintf(buf, sizeof buf, "%3lldd %02lldh", days, (secs % 86400) / 3600);
    else
      std::snprintf(buf, sizeof buf, "%7lldd", days);
  }
  std::memcpy(out, buf, 8);
  out[8] = '\0';
}

std::string meter_status_line(MeterState *state, ToolTimestamp now, ToolTimestamp start,
                              const MeterFigures &f, bool final) {
  char dlpercent[4];
  char ulpercent[4];
  percent(dlpercent, f.download_known, f.downloaded, f.total_download);
  percent(ulpercent, f.upload_known, f.uploaded, f.total_upload);

  // Speed over the last ten samples, or since the start until there are ten.
  MeterState::Sample &slot = state->samples[state->sample_index];
  slot = {f.downloaded, f.uploaded, now};
  // Once ten samples exist, the advanced index points at the slot to be overwritten next, which is
  // the oldest. The speed window therefore spans the nine intervals between ten samples.
  if (++state->sample_index == 10) {
    state->sample_index = 0;
    state->ring_wrapped = true;
  }
  int64_t elapsed;
  int64_t dl = f.downloaded;
  int64_t ul = f.uploaded;
  if (state->ring_wrapped) {
    const MeterState::Sample &oldest = state->samples[state->sample_index];
    elapsed = vorpx_timediff(now, oldest.stamp);
    dl -= oldest.downloaded;
    ul -= oldest.uploaded;
  } else {
    elapsed = vorpx_timediff(now, start);
  }
  // Two samples within the same millisecond would otherwise cause a division by zero below.
  if (elapsed <= 0) elapsed = 1;
  double secs = static_cast<double>(elapsed) / 1000.0;
  int64_t dls = static_cast<int64_t>(static_cast<double>(dl) / secs);
  int64_t uls = static_cast<int64_t>(static_cast<double>(ul) / secs);
  // The faster direction is shown, not the sum, and it also divides the download sizes in the time
  // estimates.
  int64_t speed = dls > uls ? dls : uls;

  char total_time[9];
  char left_time[9];
  char spent_time[9];
  if (f.download_known && speed) {
    meter_time(total_time, f.total_download / speed);
    meter_time(left_time, (f.total_download - f.downloaded) / speed);
  } else {
    std::strcpy(total_time, "--:--:--");
    std::strcpy(left_time, "--:--:--");
  }
  meter_time(spent_time, vorpx_timediff(now, start) / 1000);

  char dled[6];
  char uled[6];
  char speed_text[6];
  meter_size(dled, f.downloaded);
  meter_size(uled, f.uploaded);
  meter_size(speed_text, speed);

  char line[160];
  std::snprintf(line, sizeof line, "\r%-3s %-3s %s %s %5lld %5lld  %s %s %s %s %5s", dlpercent,
                ulpercent, dled, uled, static_cast<long long>(f.all_xfers),
                static_cast<long long>(f.live), total_time, spent_time, left_time, speed_text,
                final ? "\n" : "");
  return line;
}

namespace {

MeterState meter;

}  // namespace

int xferinfo_cb(void *clientp, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow) {
  auto *per = static_cast<PerTransfer *>(clientp);
  per->dltotal = dltotal;
  per->dlnow = dlnow;
  per->ultotal = ultotal;
  per->ulnow = ulnow;
  // Checked after the counters are stored, so the meter still has the last figures of an aborted
  // transfer.
  if (per->abort) return 1;
  ToolConfig *config = per->config;
  if (config->upload_paused) {
    // Cleared before resuming, so that a pause tool_read_cb sets again during the call is not
    // wiped out.
    config->upload_paused = false;
    vorp_easy_pause(per->handle, VORP_PAUSE_NONE);
  }
  return 0;
}

bool progress_meter(GlobalSettings *global, ToolTimestamp *start, bool final) {
  if (!global->progress_meter || global->silent) return false;
  ToolTimestamp now = vorpx_now();
  if (!meter.header_printed) {
    std::fputs("DL% UL%  Dled  Uled  Xfers  Live Total     Current  Left    Speed\n", tool_stderr);
    meter.header_printed = true;
  }
  // The limit is tested after the header, so the header appears on the first call even if no
  // status line is due.
  if (!final && vorpx_timediff(now, meter.last_update) <= 500) return false;
  meter.last_update = now;

  MeterFigures f;
  f.downloaded = meter.completed_download;
  f.uploaded = meter.completed_upload;
  for (PerTransfer *per = transfers.head; per; per = per->next) {
    f.downloaded += per->dlnow;
    f.uploaded += per->ulnow;
    // A zero size means unknown, and one such transfer in the list turns the percentage and time
    // estimates of the whole run into dashes.
    if (!per->dltotal) {
      f.download_known = false;
    } else if (!per->dl_total_counted) {
      meter.total_download += per->dltotal;
      per->dl_total_counted = true;
    }
    if (!per->ultotal) {
      f.upload_known = false;
    } else if (!per->ul_total_counted) {
      meter.total_upload += per->ultotal;
      per->ul_total_counted = true;
    }
    if (per->added) f.live++;
  }
  f.total_download = meter.total_download;
  f.total_upload = meter.total_upload;
  f.all_xfers = transfers.all_xfers;
  std::string line = meter_status_line(&meter, now, *start, f, final);
  std::fputs(line.c_str(), tool_stderr);
  std::fflush(tool_stderr);
  return true;
}

// Call once per transfer, since the byte counts are added without a guard. The expected size is
// added here only if progress_meter never saw it; an unknown one adds zero.
void progress_finalize(PerTransfer *per) {
  meter.completed_download += per->dlnow;
  meter.completed_upload += per->ulnow;
  if (!per->dl_total_counted) {
    meter.total_download += per->dltotal;
    per->dl_total_counted = true;
  }
  if (!per->ul_total_counted) {
    meter.total_upload += per->ultotal;
    per->ul_total_counted = true;
  }
}
