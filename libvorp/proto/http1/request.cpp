/*
 * Builds an HTTP/1.x request head by merging two header lists: the library's own, in `head`, and
 * free-form lines from the caller. classify() decides what a caller's line asks for, and both the
 * lookups and the writers go through it. write_request_head() renders text while sent_fields()
 * lists the same fields, so the merge rule stands in both and must change in both.
 */
#include "proto/http1/request.h"

#include "proto/http1/response.h"

namespace vorp::http1 {

namespace {

// Holds views into the classified line, so that line must outlive it.
struct Custom {
  std::string_view name;
  std::string_view value;
  enum Kind { kSet, kRemove, kEmpty, kIgnore } kind;
};

// Whichever of ':' and ';' comes first decides: "A: b;c" sets A to "b;c", while "A;b:c" has text
// after its ';' and is ignored.
Custom classify(std::string_view line) {
  size_t colon = line.find(':');
  size_t semi = line.find(';');
  if (colon != std::string_view::npos && (semi == std::string_view::npos || colon < semi)) {
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (name.empty()) return {{}, {}, Custom::kIgnore};
    return {name, value, value.empty() ? Custom::kRemove : Custom::kSet};
  }
  if (semi != std::string_view::npos) {
    std::string_view name = trim(line.substr(0, semi));
    // Only "Name;" with nothing after it asks for an empty header.
    if (name.empty() || !trim(line.substr(semi + 1)).empty()) return {{}, {}, Custom::kIgnore};
    return {name, {}, Custom::kEmpty};
  }
  return {{}, {}, Custom::kIgnore};
}

// Header lines must not smuggle in line breaks.
bool clean(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

// kRemove and kEmpty count as well, since they too must suppress the library's header of that
// name.
bool custom_has(const std::vector<std::string> &custom, std::string_view name) {
  for (const std::string &line : custom) {
    Custom c = classify(line);
    if (c.kind != Custom::kIgnore && iequals(c.name, name)) return true;
  }
  return false;
}

// The first line that sets the name wins. Its value is copied to `scratch`, whose address is
// returned; on null, scratch is unchanged.
const std::string *custom_value(const std::vector<std::string> &custom, std::string_view name,
                                std::string *scratch) {
  for (const std::string &line : custom) {
    Custom c = classify(line);
    if (c.kind == Custom::kSet && iequals(c.name, name)) {
      scratch->assign(c.value);
      return scratch;
    }
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> sent_fields(
    const RequestHead &head, const std::vector<std::string> &custom) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &[name, value] : head.headers)
    if (!custom_has(custom, name)) out.emplace_back(name, value);
  for (const std::string &line : custom) {
    Custom c = classify(line);
    if (!clean(line)) continue;
    if (c.kind == Custom::kSet || c.kind == Custom::kEmpty)
      out.emplace_back(std::string(c.name), std::string(c.value));
  }
  return out;
}

std::string write_request_head(const RequestHead &head, const std::vector<std::string> &custom) {
  std::string out;
  out.reserve(256);
  out += head.method;
  out += ' ';
  out += head.target;
  out += head.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
  for (const auto &[name, value] : head.headers) {
    if (custom_has(custom, name)) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // Custom lines follow the surviving library headers, so a replaced header also moves behind
  // them.
  for (const std::string &line : custom) {
    Custom c = classify(line);
    if (!clean(line)) continue;
    if (c.kind == Custom::kSet) {
      out += c.name;
      out += ": ";
      out += c.value;
      out += "\r\n";
    } else if (c.kind == Custom::kEmpty) {
      out += c.name;
      out += ":\r\n";
    }
  }
  out += "\r\n";
  return out;
}

}  // namespace vorp::http1
