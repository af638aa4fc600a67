/*
 * Writes a bash function that completes vorp's command line and registers it with complete. The
 * generated function looks at the previous word first: if that is an option with an argument, its
 * case branch offers fitting values and returns. Otherwise a second case offers the option words
 * when the current word starts with a dash. The patterns and word lists come from the model, and
 * the set of argument-free letters must be gathered before the first pattern is built.
 */
#include <string>
#include <vector>

#include "completions.h"

namespace {

// The option words of every option of a kind, as a case pattern
// ("--output|-o|..."); short letters are matched at the end of a cluster of
// letters that take no argument ("-so").
std::string pattern(const DocModel &model, ArgKind kind, const std::string &noarg_letters,
                    const std::string &only = "") {
  std::string out;
  for (const DocOption &opt : model.options) {
    // A --no- row takes no argument, so it must not lead to value completion.
    if (!opt.accepted || opt.arg != kind || opt.negated_row) continue;
    if (!only.empty() && opt.long_name != only) continue;
    if (!out.empty()) out += '|';
    out += "--" + opt.long_name;
    if (opt.letter) {
      std::string letter = opt.letter == '#' || opt.letter == ':' ? std::string("\\") + opt.letter
                                                                  : std::string(1, opt.letter);
      // For letter o and argument-free letters sS this gives --output|-o|-[sS]*o, which matches
      // -so. Only the first letter is checked against the set, as * accepts whatever lies between.
      out += "|-" + letter + "|-[" + noarg_letters + "]*" + letter;
    }
  }
  return out;
}

std::string words_of(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// One branch of the case on the previous word; none for an empty pattern.
void branch(FILE *out, const std::string &pat, const std::string &body) {
  // A case branch without a pattern would be a syntax error in the generated script.
  if (!pat.empty()) std::fprintf(out, "        %s)\n%s", pat.c_str(), body.c_str());
}

}  // namespace

void write_bash_completion(FILE *out, const DocModel &model) {
  std::string noarg;
  std::vector<std::string> words;
  for (const DocOption &opt : model.options) {
    if (!opt.accepted) continue;
    words.push_back("--" + opt.long_name);
    if (opt.letter) {
      words.push_back(std::string("-") + opt.letter);
      if (opt.arg == ArgKind::None && opt.letter != '#' && opt.letter != ':') noarg += opt.letter;
    }
  }
  std::vector<std::string> help = {"all", "category"};
  help.insert(help.end(), model.categories.begin(), model.categories.end());

  std::fputs("# bash completion for vorp; generated from its option table.\n", out);
  std::fputs("_vorp()\n{\n", out);
  std::fputs("    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n", out);
  // The first word has no predecessor, so prev stays empty there.
  std::fputs("    [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n", out);
  std::fputs("    COMPREPLY=()\n", out);
  std::fputs("    case $prev in\n", out);
  // compopt makes bash treat the matches as file names, for instance adding a slash to
  // directories; its error output is dropped in case the call fails.
  branch(out, pattern(model, ArgKind::File, noarg),
         "            compopt -o filenames 2>/dev/null\n"
         "            COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n");
  branch(out, pattern(model, ArgKind::Dir, noarg),
         "            compopt -o filenames 2>/dev/null\n"
         "            COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n");
  // The words end up inside single quotes in the script, so none may contain one.
  auto word_list = [](const std::string &w) {
    return "            COMPREPLY=($(compgen -W '" + w + "' -- \"$cur\")); return ;;\n";
  };
  // Each of these options has its own word list and needs a branch of its own, while other kinds
  // share one.
  for (const DocOption &opt : model.options) {
    if (opt.arg != ArgKind::Words || !opt.accepted) continue;
    branch(out, pattern(model, ArgKind::Words, noarg, opt.long_name), word_list(words_of(opt.words)));
  }
  std::string protos = words_of(model.protocols);
  branch(out, pattern(model, ArgKind::Protocol, noarg), word_list(protos));
  // A list item: complete the part after the last comma and its sign.
  branch(out, pattern(model, ArgKind::Protocols, noarg),
         "            local head=${cur%\"${cur##*,}\"} item=${cur##*,} sign=\n"
         "            case $item in [-+=]*) sign=${item:0:1}; item=${item:1} ;; esac\n"
         "            COMPREPLY=($(compgen -P \"$head$sign\" -W 'all " + protos +
             "' -- \"$item\"))\n"
         "            compopt -o nospace 2>/dev/null; return ;;\n");
  branch(out, pattern(model, ArgKind::Help, noarg), word_list(words_of(help)));
  // Returning without matches keeps free text that starts with a dash from being completed as an
  // option.
  branch(out, pattern(model, ArgKind::Text, noarg), "            return ;;\n");
  std::fputs("    esac\n", out);
  std::fputs("    case $cur in\n", out);
  std::fprintf(out, "        -*) COMPREPLY=($(compgen -W '%s' -- \"$cur\")) ;;\n",
               words_of(words).c_str());
  std::fputs("    esac\n", out);
  std::fputs("}\ncomplete -F _vorp vorp\n", out);
}
