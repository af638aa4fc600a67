// The FTP group's settings (number and text roles), for the setter tables.
#pragma once

#include <string>

#include "engine/settings.h"

namespace vorp::core {

int ftp_number(engine::Settings &s, VorpOpt id, long long v);
int ftp_text(engine::Settings &s, VorpOpt id, const char *v, const std::string &t);

}  // namespace vorp::core
