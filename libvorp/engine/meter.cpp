/*
 * Draws a transfer's progress as one line that overwrites itself. update() limits how often that
 * happens, stores the byte count in a ring of samples, derives the current and the average speed
 * and hands the figures to meter_line(), which fits the text to the width. start() must come
 * first, since it sets the output and resets the state. before_trace() and break_line() end a line
 * still being redrawn; open_ and drawn_len_ record what is on the screen.
 */
#include "engine/meter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorp::engine {

namespace {

// "512 B", "12.3 KiB" (long) or "512B", "12.3K" (short).
std::string size_text(double n, bool shrt) {
  // 1536 gives "1.5 KiB" or "1.5K". Beyond PiB the number just grows, as the loop stops at the
  // last unit.
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int u = 0;
  while (n >= 1024 && u < 5) n /= 1024, ++u;
  char buf[32];
  if (u == 0)
    snprintf(buf, sizeof buf, shrt ? "%.0fB" : "%.0f B", n);
  else if (shrt)
    snprintf(buf, sizeof buf, "%.1f%c", n, units[u][0]);
  else
    snprintf(buf, sizeof buf, "%.1f %s", n, units[u]);
  return buf;
}

// "0:07", "12:34", "1:02:03"; beyond 99 hours "99:59:59+".
std::string time_text(int64_t secs) {
  if (secs < 0) secs = 0;
  char buf[32];
  // The cap starts at 360000 seconds. Below it, 3723 gives "1:02:03": 3723 / 3600 = 1, 62 % 60 =
  // 2, 3723 % 60 = 3.
  if (secs >= 100 * 3600)
    snprintf(buf, sizeof buf, "99:59:59+");
  else if (secs >= 3600)
    snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
             static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  else
    snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(secs / 60),
             static_cast<long long>(secs % 60));
  return buf;
}

struct Piece {
  std::string wide, narrow;
  int drop;  // dropped in this order when the line is too long; 0 never
};

}  // namespace

std::string meter_line(const MeterFigures &f, int width) {
  const bool known = f.total > 0;
  std::vector<Piece> pieces;
  if (known) {
    // Worked out in double, so that multiplying a huge byte count by 100 cannot overflow an
    // integer.
    long long pct =
        static_cast<long long>(static_cast<double>(f.done) * 100.0 / static_cast<double>(f.total));
    if (pct > 100) pct = 100;
    char buf[16];
    snprintf(buf, sizeof buf, "%3lld%%", pct < 0 ? 0 : pct);
    pieces.push_back({buf, buf, 0});
  }
  const double done = static_cast<double>(f.done), total = static_cast<double>(f.total);
  std::string wide = (f.upload ? "sent " : "") + size_text(done, false);
  std::string narrow = (f.upload ? "up " : "") + size_text(done, true);
  if (known) {
    wide += " of " + size_text(total, false);
    narrow += "/" + size_text(total, true);
  }
  pieces.push_back({wide, narrow, 0});
  pieces.push_back({size_text(f.now_speed, false) + "/s", size_text(f.now_speed, true) + "/s", 3});
  pieces.push_back({"(avg " + size_text(f.avg_speed, false) + "/s)",
                    "avg " + size_text(f.avg_speed, true) + "/s", 1});
  std::string spent = time_text(f.spent_ms / 1000) + " spent";
  pieces.push_back({spent, spent, 2});
  if (known && f.done < f.total) {
    // Time left from the current speed; the average stands in while that is 0.
    double speed = f.now_speed > 0 ? f.now_speed : f.avg_speed;
    // Adding 0.999 rounds up: 1500 bytes left at 1000 a second make 2.499, shown as "0:02 left".
    std::string left =
        speed > 0 ? time_text(static_cast<int64_t>((total - done) / speed + 0.999)) + " left"
                  : "--:-- left";
    pieces.push_back({left, left, 4});
  }
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 1;
  auto join = [&pieces](bool shrt, int dropped) {
    std::string line;
    for (const Piece &p : pieces) {
      if (p.drop && p.drop <= dropped) continue;
      if (!line.empty()) line += shrt ? " " : "  ";
      line += shrt ? p.narrow : p.wide;
    }
    return line;
  };
  // The wide text is tried first, then the narrow one, then the narrow one without the average,
  // the time spent, the current speed and the time left, in turn. The 4 must match the highest
  // drop number in use. Pieces with 0 stay, so a very small width still needs the cut at the end.
  std::string line = join(false, 0);
  for (int dropped = 0; line.size() > room && dropped <= 4; ++dropped) line = join(true, dropped);
  if (line.size() > room) line.resize(room);
  return line;
}

// COLUMNS wins when atoi() makes 1 to 9999 of it; otherwise the terminal is asked, and 80 stands
// in when that gives no width.
int Meter::width() const {
  if (const char *env = std::getenv("COLUMNS")) {
    int n = atoi(env);
    if (n > 0 && n < 10000) return n;
  }
  struct winsize ws;
  if (out_ && ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void Meter::start(FILE *out, int64_t now_ms, VorpOff base) {
  out_ = out;
  start_ms_ = now_ms;
  drawn_ms_ = now_ms;  // nothing for the first moments: short transfers show one line
  base_ = base > 0 ? base : 0;
  open_ = false;
  drawn_len_ = 0;
  // Old samples may stay in the array, as a count of 0 hides them.
  first_ = count_ = 0;
  last_upload_ = false;
  data_traced_ = false;
}

void Meter::update(int64_t now_ms, bool upload, VorpOff moved, VorpOff total, bool final) {
  if (!out_) return;
  if (!final && now_ms - drawn_ms_ < kRedrawMs) return;
  drawn_ms_ = now_ms;
  if (upload != last_upload_) count_ = 0;  // the other direction has its own speed
  last_upload_ = upload;
  // Redraws before the final one are at least 250 ms apart, so 32 samples span more than the 5000
  // ms window and the one dropped here is too old to be needed.
  if (count_ == kSamples) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
  samples_[(first_ + count_) % kSamples] = {now_ms, moved};
  ++count_;
  // The oldest sample inside the window gives the current speed.
  const Sample *from = nullptr;
  // Runs from oldest to newest. The test s.ms < now_ms leaves out the sample just stored, which
  // would make the speed a division by zero.
  for (int i = 0; i < count_; ++i) {
    const Sample &s = samples_[(first_ + i) % kSamples];
    if (now_ms - s.ms <= kWindowMs && s.ms < now_ms) {
      from = &s;
      break;
    }
  }
  MeterFigures f;
  f.upload = upload;
  // A download adds the resumed part to both figures: base 1000, moved 500 and total 1500 show
  // 1500 of 2500.
  VorpOff base = upload ? 0 : base_;
  f.done = base + moved;
  f.total = total > 0 ? base + total : -1;
  f.spent_ms = now_ms - start_ms_;
  if (f.spent_ms > 0)
    f.avg_speed = static_cast<double>(moved) * 1000.0 / static_cast<double>(f.spent_ms);
  // Until the window holds two samples, the average is the best guess.
  f.now_speed = from ? static_cast<double>(moved - from->bytes) * 1000.0 /
                           static_cast<double>(now_ms - from->ms)
                     : f.avg_speed;
  std::string line = meter_line(f, width());
  // Taken before the padding: a 50-character line over one of 60 gets 10 blanks, but 50 is what
  // the next draw has to cover.
  size_t len = line.size();
  if (drawn_len_ > len) line.append(drawn_len_ - len, ' ');  // clear what is left of the last
  fputc('\r', out_);
  fputs(line.c_str(), out_);
  drawn_len_ = len;
  open_ = !final;
  if (final) {
    fputc('\n', out_);
    drawn_len_ = 0;
  }
  fflush(out_);
}

void Meter::before_trace(bool text) {
  if (text || !data_traced_) break_line();
  data_traced_ = !text;
}

void Meter::break_line() {
  if (!open_ || !out_) return;
  fputc('\n', out_);
  fflush(out_);
  open_ = false;
  // The next draw starts on a fresh line and has nothing to blank out.
  drawn_len_ = 0;
}

}  // namespace vorp::engine
