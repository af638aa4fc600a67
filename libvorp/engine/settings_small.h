// Settings of the smaller protocols (TFTP, TELNET), one member of Settings.
#pragma once

#include <string>
#include <vector>

namespace vorp::engine {

struct SmallProtoSettings {
  long tftp_blksize = 0;  // 0: not asked for (512)
  bool tftp_no_options = false;
  std::vector<std::string> telnet_options;  // "NAME=value" lines as given
};

}  // namespace vorp::engine
