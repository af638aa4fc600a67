// How an ftp:// URL path becomes CWD arguments and a file argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorp::ftp {

// The numbers are the setting's values.
enum class FileMethod { kMultiCwd = 1, kNoCwd = 2, kSingleCwd = 3 };

struct PathPlan {
  // Decoded directory components in URL order; an absolute path ("%2F")
  // starts with "/".
  std::vector<std::string> components;
  // CWD arguments for the chosen method, in order.
  std::vector<std::string> cwds;
  // The argument of RETR, STOR, SIZE, MDTM; with nocwd it carries the
  // directories. Empty for a listing.
  std::string file;
  // The argument of LIST/NLST: empty, or the directory with nocwd.
  std::string list_dir;
  bool listing = false;  // the path ends in "/" (or names no file)
  char type = 0;         // 'a', 'i' or 'd' from ";type=", else 0
};

// Plans the URL path (percent-encoded, as in the URL, with or without its
// leading "/"). Returns 0, or the bad-URL code when a decoded part holds a
// CR, LF or NUL (it would end the command early).
int plan_path(std::string_view url_path, FileMethod method, PathPlan *out);

// The CWD walk one directory at a time, for creating missing directories.
std::vector<std::string> walk_each(const PathPlan &plan);

}  // namespace vorp::ftp
