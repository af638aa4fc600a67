/*
 * Writes a zsh completion script that fills an args array with specifications and hands it to
 * _arguments. Each accepted option gives one item for its long name and, unless it is a --no- row,
 * another for its letter. An item is the option, its description in brackets and the argument part
 * that action builds.
 */
#include <string>

#include "completions.h"

namespace {

// A description inside the brackets of an _arguments item, itself inside
// single quotes.
std::string described(const std::string &text) {
  // A quote closes the string, adds an escaped quote and opens it again. Brackets, colons and
  // backslashes get a backslash, because _arguments reads them as syntax: a:b becomes a\:b.
  std::string out;
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '[' || c == ']' || c == ':' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

std::string action(const DocModel &model, const DocOption &opt) {
  auto list = [](const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &w : v) s += (s.empty() ? "" : " ") + w;
    return s;
  };
  std::string what = opt.placeholder.empty() ? "value" : described(opt.placeholder);
  switch (opt.arg) {
    case ArgKind::None: return "";
    case ArgKind::File: return ":" + what + ":_files";
    case ArgKind::Dir: return ":" + what + ":_files -/";
    case ArgKind::Words: return ":" + what + ":(" + list(opt.words) + ")";
    case ArgKind::Protocol: return ":" + what + ":(" + list(model.protocols) + ")";
    case ArgKind::Protocols:
      // _sequence repeats the completion for each item of a comma-separated list.
      return ":" + what + ":_sequence compadd - all " + list(model.protocols);
    case ArgKind::Help: {
      std::vector<std::string> subjects = {"all", "category"};
      subjects.insert(subjects.end(), model.categories.begin(), model.categories.end());
      // The double colon marks the argument as optional, so --help alone is complete.
      return "::" + what + ":(" + list(subjects) + ")";
    }
    // A single space as the action shows the message but offers no matches.
    case ArgKind::Text: return ":" + what + ": ";
  }
  return "";
}

}  // namespace

void write_zsh_completion(FILE *out, const DocModel &model) {
  std::fputs("#compdef vorp\n# zsh completion for vorp; generated from its option table.\n\n", out);
  std::fputs("local -a args\nargs=(\n", out);
  for (const DocOption &opt : model.options) {
    if (!opt.accepted) continue;
    // Names without a help row have no summary, so their own name serves as the description.
    std::string desc = described(opt.summary.empty() ? opt.long_name : opt.summary);
    std::string act = opt.negated_row ? "" : action(model, opt);
    std::fprintf(out, "  '--%s[%s]%s'\n", opt.long_name.c_str(), desc.c_str(), act.c_str());
    if (opt.letter && !opt.negated_row) {
      std::string letter = opt.letter == '#' || opt.letter == ':' ? std::string("\\") + opt.letter
                                                                  : std::string(1, opt.letter);
      std::fprintf(out, "  '-%s[%s]%s'\n", letter.c_str(), desc.c_str(), act.c_str());
    }
  }
  // -S stops option completion after a bare --; words that are not options complete as URLs.
  std::fputs(")\n_arguments -S $args '*:URL:_urls'\n", out);
}
