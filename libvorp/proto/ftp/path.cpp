/*
 * Splits a URL path into directories and a file name, then arranges them for the chosen CWD
 * method. The split comes before the decoding, so an encoded slash stays inside its component.
 * Each decoded part is checked for bytes that would break a command line, and a failure returns at
 * once with the plan only partly filled.
 */
#include "proto/ftp/path.h"

#include "proto/ftp/codes.h"
#include "vorp/escape.h"

namespace vorp::ftp {

namespace {

// The length is given because the set holds a NUL, at which a plain literal would end.
bool unsafe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::vector<std::string> walk_each(const PathPlan &plan) {
  std::vector<std::string> out;
  // Empty components, as in "a//b", are left out, so no CWD goes out without an argument.
  for (const auto &c : plan.components)
    if (!c.empty()) out.push_back(c);
  return out;
}

int plan_path(std::string_view path, FileMethod method, PathPlan *out) {
  *out = PathPlan();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // ";type=X" at the end, with X one of a, i, d.
  size_t t = path.rfind(";type=");
  if (t != std::string_view::npos && path.size() == t + 7) {
    // Setting bit 0x20 turns an upper-case letter into lower case, so ";type=A" works like
    // ";type=a".
    char c = static_cast<char>(path[t + 6] | 0x20);
    if (c == 'a' || c == 'i' || c == 'd') {
      out->type = c;
      path = path.substr(0, t);
    }
  }
  size_t slash = path.rfind('/');
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string file = vorp_unescape(name);
  if (unsafe(file)) return rc::kBadUrl;
  out->listing = file.empty();

  // Components as written; the decoded first one of "%2Fetc" is "/etc".
  std::string joined;
  if (!dirs.empty()) {
    size_t pos = 0;
    while (true) {
      size_t end = dirs.find('/', pos);
      std::string_view part = dirs.substr(pos, end == std::string_view::npos ? end : end - pos);
      std::string dec = vorp_unescape(part);
      if (unsafe(dec)) return rc::kBadUrl;
      // "%2Fetc" becomes the two components "/" and "etc", so the walk enters the root first. A
      // lone "/" is already right and stays whole.
      if (out->components.empty() && dec.size() > 1 && dec.front() == '/') {
        out->components.push_back("/");
        dec.erase(0, 1);
      }
      out->components.push_back(std::move(dec));
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    joined = vorp_unescape(dirs);
    if (unsafe(joined)) return rc::kBadUrl;
  }

  switch (method) {
    case FileMethod::kMultiCwd:
      out->cwds = walk_each(*out);
      out->file = file;
      break;
    case FileMethod::kSingleCwd:
      if (!joined.empty()) out->cwds.push_back(joined);
      out->file = file;
      break;
    case FileMethod::kNoCwd:
      // For "pub/" list_dir is "pub/"; for "pub/f" the file is "pub/f". No CWD is planned in
      // either case.
      if (out->listing) {
        out->list_dir = joined.empty() ? std::string() : joined + "/";
      } else {
        out->file = joined.empty() ? file : joined + "/" + file;
      }
      break;
  }
  return rc::kOk;
}

}  // namespace vorp::ftp
