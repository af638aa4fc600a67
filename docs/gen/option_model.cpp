/*
 * Builds the option model by joining the help table with the option table. Each help row is split
 * into letter, name and placeholder, then completed from the option entry of that name. A second
 * pass adds accepted names that no help row covered, which keeps help rows ahead of the rest. The
 * argument kind is worked out last for each option, since it depends on the fields filled before
 * it.
 */
#include "option_model.h"

#include <cstring>
#include <set>

#include "cmdline/tool_help_table.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_options.h"
#include "cmdline/tool_paramhlp.h"

namespace {

// "-o, --output <file>" or "    --abstract-unix-socket <path>".
void split_row(const char *text, DocOption *opt) {
  std::string s(text);
  size_t i = s.find_first_not_of(' ');
  if (s.compare(i, 1, "-") == 0 && s.compare(i, 2, "--") != 0) {
    opt->letter = s[i + 1];
    i += 4;  // "-o, "
  }
  i += 2;  // "--"
  size_t end = s.find(' ', i);
  opt->long_name = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
  if (end != std::string::npos) opt->placeholder = s.substr(end + 1);
}

// The order of the tests matters: help is settled even without a table row, and a keyword list
// wins over what the placeholder suggests.
ArgKind argument_kind(const DocOption &opt, const OptionEntry *row) {
  const std::string &name = opt.long_name;
  if (name == "help") return ArgKind::Help;
  if (!row || !row->takes_arg()) return ArgKind::None;
  if (!opt.words.empty()) return ArgKind::Words;
  if (name == "proto" || name == "proto-redir") return ArgKind::Protocols;
  if (name == "proto-default") return ArgKind::Protocol;
  if (opt.placeholder == "<dir>") return ArgKind::Dir;
  if (row->kind() == ARG_FILE) return ArgKind::File;
  // String options whose argument the help names as a file.
  if (opt.placeholder.find("file") != std::string::npos && opt.placeholder.find('@') == std::string::npos)
    return ArgKind::File;
  return ArgKind::Text;
}

void fill_from_table(DocOption *opt) {
  std::string base = opt->long_name;
  const OptionEntry *row = findlongopt(base);
  // The prefix is removed only if the full name is unknown, so an option whose real name starts
  // with no- is not taken for a negated one.
  if (!row && base.rfind("no-", 0) == 0) {
    row = findlongopt(base.substr(3));
    if (row) {
      opt->negated_row = true;
      base = base.substr(3);
    }
  }
  if (!row) return;
  opt->accepted = true;
  opt->boolean = row->kind() == ARG_BOOL;
  opt->deprecated = row->deprecated();
  opt->needs_tls = row->needs_tls();
  // A letter from the help row is kept; a space in the table means there is none.
  if (!opt->letter && row->letter() != ' ') opt->letter = row->letter();
  // Must run before argument_kind, which tests whether words is empty.
  for (size_t i = 0; const char *w = option_keyword(base.c_str(), i); ++i) opt->words.emplace_back(w);
  opt->arg = argument_kind(*opt, row);
}

}  // namespace

DocModel build_model() {
  DocModel model;
  for (const HelpCategory &cat : help_categories) {
    model.categories.emplace_back(cat.name);
    model.category_descriptions.emplace_back(cat.desc);
  }
  for (const char *const *p = built_in_protos; *p; ++p) model.protocols.emplace_back(*p);

  std::set<std::string> covered;
  for (const HelpEntry &row : help_table) {
    DocOption opt;
    split_row(row.opt, &opt);
    opt.summary = row.desc;
    opt.in_help = true;
    for (const HelpCategory &cat : help_categories)
      if (row.categories & cat.bit) opt.categories.emplace_back(cat.name);
    fill_from_table(&opt);
    // Stores the plain name, so a no-buffer row also keeps buffer out of the second pass.
    covered.insert(opt.negated_row ? opt.long_name.substr(3) : opt.long_name);
    model.options.push_back(std::move(opt));
  }
  // Names the tool accepts that --help all does not list.
  for (const OptionEntry &row : option_table) {
    if (covered.count(row.name)) continue;
    DocOption opt;
    opt.long_name = row.name;
    fill_from_table(&opt);
    model.options.push_back(std::move(opt));
  }
  return model;
}
