#include "proxy/connect.h"

#include <algorithm>

#include "util/ascii.h"

namespace vorp::proxy {
namespace {

using ascii::iequals;
using ascii::trim;

bool safe(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// True when a comma-separated header value lists `token`.
bool lists(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool build_connect(const ConnectRequest &req, std::string *out) {
  std::string_view host = req.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || !safe(host) || host.find_first_of(" \t/") != std::string_view::npos)
    return false;
  if (req.port < 1 || req.port > 65535) return false;
  if (!safe(req.proxy_authorization) || !safe(req.user_agent)) return false;
  for (const std::string &h : req.extra)
    if (!safe(h) || h.find(':') == std::string::npos || h.find(':') == 0) return false;

  std::string authority =
      host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  authority += ":" + std::to_string(req.port);

  // Built-in headers, which a same-named extra header replaces or removes.
  std::vector<std::pair<std::string, std::string>> hdrs;
  hdrs.emplace_back("Host", authority);
  if (!req.proxy_authorization.empty())
    hdrs.emplace_back("Proxy-Authorization", std::string(req.proxy_authorization));
  if (!req.user_agent.empty()) hdrs.emplace_back("User-Agent", std::string(req.user_agent));
  hdrs.emplace_back("Proxy-Connection", "Keep-Alive");
  for (const std::string &h : req.extra) {
    size_t colon = h.find(':');
    std::string name(trim(std::string_view(h).substr(0, colon)));
    std::string value(trim(std::string_view(h).substr(colon + 1)));
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) return false;
    auto it = std::find_if(hdrs.begin(), hdrs.end(),
                           [&](const auto &p) { return iequals(p.first, name); });
    if (it != hdrs.end()) {
      if (value.empty())
        hdrs.erase(it);
      else
        it->second = value;
    } else if (!value.empty()) {
      hdrs.emplace_back(name, value);
    }
  }
  std::string r = "CONNECT " + authority + (req.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto &[k, v] : hdrs) r += k + ": " + v + "\r\n";
  r += "\r\n";
  *out = std::move(r);
  return true;
}

std::vector<std::string_view> ConnectResponse::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto &[k, v] : headers_)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

ConnectResponse::Result ConnectResponse::end_of_head() {
  if (status_ / 100 == 1) {
    // An interim response: the real one follows.
    state_ = State::kStatus;
    headers_.clear();
    chunked_ = have_length_ = false;
    return Result::kNeedMore;
  }
  bool keep = minor_ >= 1;
  for (const auto &[k, v] : headers_) {
    if (iequals(k, "connection") || iequals(k, "proxy-connection")) {
      if (lists(v, "close")) keep = false;
      if (lists(v, "keep-alive")) keep = true;
    }
  }
  must_close_ = !keep;
  if (status_ / 100 == 2) {
    // A tunnel has no body, whatever the headers say.
    state_ = State::kDone;
    done_ = true;
    return Result::kDone;
  }
  if (chunked_) {
    state_ = State::kChunkSize;
    return Result::kNeedMore;
  }
  if (have_length_ && remaining_ > 0 && remaining_ <= kMaxConnectDrain) {
    state_ = State::kBody;
    return Result::kNeedMore;
  }
  if (have_length_ && remaining_ > kMaxConnectDrain) must_close_ = true;
  if (!have_length_) must_close_ = true;  // the body runs to the close
  state_ = State::kDone;
  done_ = true;
  return Result::kDone;
}

ConnectResponse::Result ConnectResponse::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  switch (state_) {
    case State::kStatus: {
      // HTTP/1.x SP 3DIGIT [SP reason]
      if (l.size() < 12 || l.compare(0, 7, "HTTP/1.") != 0 || l[7] < '0' || l[7] > '9' ||
          l[8] != ' ')
        return Result::kError;
      for (int i = 9; i < 12; ++i)
        if (l[i] < '0' || l[i] > '9') return Result::kError;
      if (l.size() > 12 && l[12] != ' ') return Result::kError;
      minor_ = l[7] - '0';
      status_ = (l[9] - '0') * 100 + (l[10] - '0') * 10 + (l[11] - '0');
      if (status_ < 100) return Result::kError;
      state_ = State::kHeaders;
      return Result::kNeedMore;
    }
    case State::kHeaders: {
      if (l.empty()) return end_of_head();
      size_t colon = l.find(':');
      if (colon == std::string_view::npos || colon == 0 || l[0] == ' ' || l[0] == '\t')
        return Result::kError;  // folded or broken lines are refused
      if (headers_.size() >= kMaxConnectHeaders) return Result::kError;
      std::string name(l.substr(0, colon));
      if (name.find_first_of(" \t") != std::string::npos) return Result::kError;
      std::string value(trim(l.substr(colon + 1)));
      if (iequals(name, "content-length")) {
        uint64_t v = 0;
        if (value.empty()) return Result::kError;
        for (char c : value) {
          if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return Result::kError;
          v = v * 10 + uint64_t(c - '0');
        }
        if (have_length_ && v != remaining_) return Result::kError;  // conflicting lengths
        have_length_ = true;
        remaining_ = v;
      } else if (iequals(name, "transfer-encoding")) {
        chunked_ = lists(value, "chunked");
        if (!chunked_) must_close_ = true;
      }
      headers_.emplace_back(std::move(name), std::move(value));
      return Result::kNeedMore;
    }
    case State::kChunkSize: {
      uint64_t v = 0;
      size_t i = 0;
      for (; i < l.size(); ++i) {
        char c = l[i];
        int d = ascii::hex_value(c);
        if (d < 0) break;
        if (v >> 60) return Result::kError;
        v = v * 16 + uint64_t(d);
      }
      if (i == 0 || (i < l.size() && l[i] != ';' && l[i] != ' ' && l[i] != '\t'))
        return Result::kError;
      drained_ += v;
      if (drained_ > kMaxConnectDrain) {
        // Too much to read just to reuse the connection.
        must_close_ = true;
        state_ = State::kDone;
        done_ = true;
        return Result::kDone;
      }
      remaining_ = v;
      state_ = v == 0 ? State::kTrailers : State::kChunkData;
      return Result::kNeedMore;
    }
    case State::kChunkEnd:
      if (!l.empty()) return Result::kError;
      state_ = State::kChunkSize;
      return Result::kNeedMore;
    case State::kTrailers:
      if (!l.empty()) return Result::kNeedMore;
      state_ = State::kDone;
      done_ = true;
      return Result::kDone;
    default: return Result::kError;
  }
}

ConnectResponse::Result ConnectResponse::feed(std::string_view in, size_t *used) {
  *used = 0;
  while (!in.empty()) {
    if (state_ == State::kDone) return Result::kDone;
    if (state_ == State::kError) return Result::kError;
    if (state_ == State::kBody || state_ == State::kChunkData) {
      size_t take = size_t(std::min<uint64_t>(remaining_, in.size()));
      remaining_ -= take;
      in.remove_prefix(take);
      *used += take;
      if (remaining_ == 0) {
        if (state_ == State::kBody) {
          state_ = State::kDone;
          done_ = true;
          return Result::kDone;
        }
        state_ = State::kChunkEnd;
      }
      continue;
    }
    size_t nl = in.find('\n');
    size_t take = nl == std::string_view::npos ? in.size() : nl + 1;
    if (partial_.size() + take > kMaxConnectHead || head_.size() + take > kMaxConnectHead) {
      state_ = State::kError;
      return Result::kError;
    }
    partial_.append(in.substr(0, take));
    in.remove_prefix(take);
    *used += take;
    if (nl == std::string_view::npos) return Result::kNeedMore;
    bool in_head = state_ == State::kStatus || state_ == State::kHeaders;
    if (in_head) head_ += partial_;
    std::string l;
    l.swap(partial_);
    l.pop_back();  // '\n'
    Result r = line(l);
    if (r == Result::kError) {
      state_ = State::kError;
      return r;
    }
    if (r == Result::kDone) return r;
  }
  if (state_ == State::kDone) return Result::kDone;
  return state_ == State::kError ? Result::kError : Result::kNeedMore;
}

}  // namespace vorp::proxy
