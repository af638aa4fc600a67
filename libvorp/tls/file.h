// Reading the certificate, key and pin files the settings name.
#pragma once

#include <string>

namespace vorp::tls {

// The whole file; *ok is false when it could not be opened or read.
std::string read_file(const std::string &path, bool *ok);

}  // namespace vorp::tls
