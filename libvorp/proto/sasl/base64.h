// Strict base64 for SASL exchanges: challenges come base64-encoded in one
// line, so anything but the standard alphabet with correct padding is a bad
// challenge rather than something to guess at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorp::sasl {

std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vorp::sasl
