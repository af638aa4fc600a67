// Text made safe for a roff line.
#pragma once

#include <string>
#include <string_view>

// Backslashes and dashes escaped; a leading dot or quote protected.
std::string roff_text(std::string_view text);
