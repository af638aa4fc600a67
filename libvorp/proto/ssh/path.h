// Remote paths from SFTP and SCP URLs. No I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorp::ssh {

// The path the server is asked for: "/~/rest" is `rest` under the user's
// home (`home` empty: relative, which the server resolves from there);
// anything else stays as it is. "/~/" alone keeps its slash (a listing).
std::string remote_path(std::string_view url_path, std::string_view home);

// The directories to make, shortest first, so that `path` can be created
// ("/a/b/f" gives "/a", "/a/b").
std::vector<std::string> parent_dirs(std::string_view path);

}  // namespace vorp::ssh
