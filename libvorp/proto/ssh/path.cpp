/*
 * Turns the path of a URL into the one to ask the server for, and lists the parent directories
 * that creating it may need.
 */
#include "proto/ssh/path.h"

namespace vorp::ssh {

std::string remote_path(std::string_view url_path, std::string_view home) {
  if (url_path == "/~" || url_path.substr(0, 3) == "/~/") {
    std::string_view rest = url_path.size() > 3 ? url_path.substr(3) : std::string_view();
    if (home.empty()) return rest.empty() ? "." : std::string(rest);
    std::string out(home);
    // With home "/home/u", "/~/" gives "/home/u/" while "/~" gives "/home/u".
    if (rest.empty() && url_path.size() == 3 && (out.empty() || out.back() != '/')) out += '/';
    if (!rest.empty()) {
      if (out.empty() || out.back() != '/') out += '/';
      out += rest;
    }
    return out;
  }
  return url_path.empty() ? "/" : std::string(url_path);
}

std::vector<std::string> parent_dirs(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = path.size() > 0 && path[0] == '/' ? 1 : 0;
  for (;;) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) break;
    // Empty segments add nothing: "/a//b" gives just "/a".
    if (slash > pos) out.emplace_back(path.substr(0, slash));
    pos = slash + 1;
  }
  return out;
}

}  // namespace vorp::ssh
