// What the manual page and the shell completions say about each option,
// read from the tool's option and help tables and from the library's
// protocol list, so that neither can drift from `vorp --help all`.
#pragma once

#include <string>
#include <vector>

// What may follow an option on the command line.
enum class ArgKind {
  None,      // a switch or an action
  Text,      // free text: nothing to offer
  File,      // a file name
  Dir,       // a directory name
  Words,     // one of `words`
  Protocol,  // one protocol name
  Protocols, // a comma-separated list of protocol names, each with +, - or =
  Help,      // a help subject
};

struct DocOption {
  std::string long_name;    // without dashes; "no-buffer" for a negated help row
  char letter = 0;          // 0 when there is none
  std::string placeholder;  // "<file>", empty when no argument
  std::string summary;      // the help row's text, empty for names without a row
  std::vector<std::string> categories;
  ArgKind arg = ArgKind::None;
  std::vector<std::string> words;
  bool in_help = false;     // a row of --help all
  bool accepted = false;    // the option table knows the name
  bool boolean = false;     // takes --no- (or, for a no- row, the plain form)
  bool negated_row = false; // the row shows the --no- form
  bool deprecated = false;
  bool needs_tls = false;
};

struct DocModel {
  std::vector<DocOption> options;  // help rows in table order, then names without a row
  std::vector<std::string> categories;           // help category names
  std::vector<std::string> category_descriptions;
  std::vector<std::string> protocols;            // what this build offers, library order
};

// Reads the tables; asks the library for its protocol list.
DocModel build_model();
