/*
 * Turns the option model into roff source for the manual page. write_man_page copies the template
 * line by line and, at a marker line, lets one of the other writers put its section there. An
 * option entry is a tag line, a description from the help row or the alias table, and then the
 * facts drawn from its flags. The model must list the help rows first, since the heading for other
 * names is written once, at the first option without a row.
 */
#include "man_options.h"

#include <cstring>
#include <fstream>

#include "roff.h"

namespace {

// The names the tool accepts that --help all leaves out (the positive forms
// of its --no- rows aside): what each one is.
struct AliasText {
  const char *name;
  const char *text;
};
// Looked up by long name without dashes, and only for options that have no help row.
const AliasText kAliases[] = {
    {"eprt", "The opposite of --disable-eprt; EPRT is tried by default."},
    {"epsv", "The opposite of --disable-epsv; EPSV is tried by default."},
    {"ftp-ssl", "Older name of --ssl."},
    {"ftp-ssl-reqd", "Older name of --ssl-reqd."},
    {"include", "Older name of -i, --show-headers."},
    {"krb4", "Accepted for old scripts: takes an argument and does nothing."},
};

// One sentence per line, as roff wants.
std::string sentences(std::string text) {
  // Both strings are two characters long, so the text keeps its length and the search can go on
  // from the next position. "A. B." becomes "A." and "B." on two lines.
  for (size_t at = 0; (at = text.find(". ", at)) != std::string::npos; ++at) text.replace(at, 2, ".\n");
  return text;
}

// Null when the name has no entry; write_man_options then prints a general sentence.
const char *alias_text(const std::string &name) {
  for (const AliasText &a : kAliases)
    if (name == a.name) return a.text;
  return nullptr;
}

std::string joined(const std::vector<std::string> &items, const char *sep) {
  std::string out;
  for (const std::string &s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// .TP takes the next input line as the tag, so letter, name and placeholder must stay on one line.
// The escaped dashes print as real minus signs that can be copied to a shell.
void write_tag(FILE *out, const DocOption &opt) {
  std::fputs(".TP\n", out);
  if (opt.letter) std::fprintf(out, "\\fB\\-%s\\fR, ", roff_text(std::string(1, opt.letter)).c_str());
  std::fprintf(out, "\\fB\\-\\-%s\\fR", roff_text(opt.long_name).c_str());
  if (!opt.placeholder.empty()) std::fprintf(out, " \\fI%s\\fR", roff_text(opt.placeholder).c_str());
  std::fputc('\n', out);
}

void write_facts(FILE *out, const DocOption &opt) {
  // Drops the "no-", so no-buffer gives buffer; negated_row is set only for names with that
  // prefix.
  std::string base = opt.negated_row ? opt.long_name.substr(3) : opt.long_name;
  // Without a table row the other flags still have their defaults, so there is nothing more to
  // say.
  if (!opt.accepted) {
    std::fputs("Listed by the help screens; this build does not accept it.\n", out);
    return;
  }
  if (opt.deprecated) std::fputs("Deprecated: accepted and ignored with a warning.\n", out);
  // The row shows one form and this sentence names the other: --no-buffer mentions --buffer, and a
  // plain switch mentions its --no- form.
  if (opt.boolean && !opt.deprecated) {
    if (opt.negated_row)
      std::fprintf(out, "\\fB\\-\\-%s\\fR switches it back.\n", roff_text(base).c_str());
    else
      std::fprintf(out, "\\fB\\-\\-no\\-%s\\fR switches it off.\n", roff_text(base).c_str());
  }
  if (opt.arg == ArgKind::Words)
    std::fprintf(out, "The value is one of: %s.\n", roff_text(joined(opt.words, ", ")).c_str());
  if (opt.needs_tls) std::fputs("Refused when the library was built without TLS.\n", out);
  if (!opt.categories.empty())
    std::fprintf(out, "Help categories: %s.\n", joined(opt.categories, ", ").c_str());
}

}  // namespace

void write_man_options(FILE *out, const DocModel &model) {
  bool others = false;
  for (const DocOption &opt : model.options) {
    if (!opt.in_help && !others) {
      std::fputs(".SS \"Other accepted names\"\n"
                 "These are accepted but not listed by \\fB\\-\\-help all\\fR.\n", out);
      others = true;
    }
    write_tag(out, opt);
    if (opt.in_help) {
      std::fprintf(out, "%s.\n", roff_text(opt.summary).c_str());
    } else if (const char *text = alias_text(opt.long_name)) {
      std::fprintf(out, "%s\n", sentences(roff_text(text)).c_str());
    } else {
      std::fputs("Accepted; not described by the help screens.\n", out);
    }
    write_facts(out, opt);
  }
}

// One filled paragraph; source lines stay short enough for the page checkers.
void write_man_protocols(FILE *out, const DocModel &model) {
  if (model.protocols.empty()) {
    std::fputs("(none)\n", out);
    return;
  }
  // Source lines stay short: the formatter fills them into one paragraph.
  std::string line;
  for (size_t i = 0; i < model.protocols.size(); ++i) {
    std::string item = model.protocols[i] + (i + 1 < model.protocols.size() ? "," : "");
    // The 1 counts the joining space. A line of 68 characters plus "http," would make 74, so it is
    // written out first. An item longer than 72 still gets a line of its own.
    if (!line.empty() && line.size() + 1 + item.size() > 72) {
      std::fprintf(out, "%s\n", line.c_str());
      line.clear();
    }
    line += (line.empty() ? "" : " ") + item;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

void write_man_categories(FILE *out, const DocModel &model) {
  for (size_t i = 0; i < model.categories.size(); ++i) {
    // The two lists are parallel: build_model adds a name and its description in the same step.
    std::fprintf(out, ".TP\n.B %s\n%s.\n", model.categories[i].c_str(),
                 roff_text(model.category_descriptions[i]).c_str());
  }
}

int write_man_page(FILE *out, const char *template_path, const DocModel &model,
                   const std::string &version) {
  std::ifstream in(template_path);
  if (!in) return 1;
  std::string line;
  while (std::getline(in, line)) {
    // The whole line must match; a marker with a trailing space is copied as an ordinary roff
    // comment and its section is left out.
    if (line == ".\\\" @OPTIONS@") {
      write_man_options(out, model);
      continue;
    }
    if (line == ".\\\" @PROTOCOLS@") {
      write_man_protocols(out, model);
      continue;
    }
    if (line == ".\\\" @CATEGORIES@") {
      write_man_categories(out, model);
      continue;
    }
    // Searches from the start after each replacement, so the version text must not contain the
    // marker itself, or the loop would not end.
    for (size_t at; (at = line.find("@VERSION@")) != std::string::npos;)
      line.replace(at, 9, version);
    std::fprintf(out, "%s\n", line.c_str());
  }
  return 0;
}
