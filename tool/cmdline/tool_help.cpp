// Help screens, the version screen and the crypto engine list.
#include "cmdline/tool_help.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline/tool_help_table.h"
#include "cmdline/tool_libinfo.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Not given by the build: the tool has no release of its own yet.
constexpr const char *kReleaseDate = "[unreleased]";

}  // namespace

// Runs over the table twice: the first pass finds the widest option and description among the rows
// the mask selects, the second prints them, so the columns line up within one category rather than
// over the whole table. A mask that matches no row prints nothing.
void help_print_rows(FILE *out, uint32_t mask, size_t cols) {
  // Unsigned arithmetic throughout, as the layout rules are stated for it.
  size_t optw = 5;
  size_t descw = 5;
  for (const HelpEntry &row : help_table) {
    if (!(row.categories & mask)) continue;
    optw = std::max(optw, std::strlen(row.opt));
    descw = std::max(descw, std::strlen(row.desc));
  }
  // When both columns cannot fit, the option column gives way. With cols 80, optw 40 and descw 50
  // it shrinks to 30. If descw exceeds cols, the subtraction wraps to a huge value, which the
  // width check in the second pass turns into 0.
  if (optw + descw > cols) optw = cols - descw;
  for (const HelpEntry &row : help_table) {
    if (!(row.categories & mask)) continue;
    size_t len = std::strlen(row.desc);
    size_t width;
    // Continuing with cols 80 and optw 30: a description of 40 gives 70 < 78 and keeps the common
    // column. One of 50 gives 80, so the branch below pads to 80 - 3 - 50 = 27, and the line is 1
    // + 27 + 2 + 50 = 80 wide.
    if (optw + len < cols - 2) {
      width = optw;
    } else if (len < cols - 2) {
      width = cols - 3 - len;
    } else {
      width = 0;
    }
    // A narrow terminal can make the subtraction above wrap; never pad past the line.
    if (width > cols) width = 0;
    // The field width pads but does not cut, so an option longer than width is printed whole and
    // pushes its description to the right.
    std::fprintf(out, " %-*s  %s\n", static_cast<int>(width), row.opt, row.desc);
  }
}

void help_print_category_list(FILE *out) {
  for (const HelpCategory &cat : help_categories)
    std::fprintf(out, " %-11s %s\n", cat.name, cat.desc);
}

// Wraps the comma-separated names at cols. The last name is left out of the loop because it ends
// with a full stop instead of a comma.
void help_print_category_names(FILE *out, size_t cols) {
  size_t running = 0;
  for (size_t i = 0; i + 1 < kHelpCategoryCount; ++i) {
    const char *name = help_categories[i].name;
    size_t len = std::strlen(name);
    // Counts the name together with its ", ", so a line break is chosen before the name is
    // written, and the count restarts with that name.
    running += len + 2;
    if (running < cols) {
      std::fprintf(out, "%s, ", name);
    } else {
      std::fprintf(out, "\n%s, ", name);
      running = len + 2;
    }
  }
  const char *last = help_categories[kHelpCategoryCount - 1].name;
  if (std::strlen(last) + running + 1 < cols) {
    std::fprintf(out, "%s.\n", last);
  } else {
    std::fprintf(out, "\n%s.\n", last);
  }
}

// Tests the subject in a fixed order, ignoring case: nothing given, the words "all" and
// "category", a leading '-', then the category names. An unknown subject is answered with the
// category list on out, while the refusal for an option name goes to errors.
void help_print(FILE *out, FILE *errors, const char *subject, size_t cols) {
  if (!subject || !*subject) {
    std::fputs("Usage: vorp [options...] <url>\n", out);
    help_print_rows(out, kHelpImportant, cols);
    std::fputs(
        "\nThis is not the full help; this menu is split into categories.\n"
        "Use \"--help category\" to get an overview of all categories, which are:\n",
        out);
    help_print_category_names(out, cols);
    std::fputs("Use \"--help all\" to list all options\n", out);
    return;
  }
  if (!strcasecmp(subject, "all")) {
    help_print_rows(out, kHelpAll, cols);
    return;
  }
  if (!strcasecmp(subject, "category")) {
    help_print_category_list(out);
    return;
  }
  if (subject[0] == '-') {
    std::fputs("Cannot comply. This vorp was built without built-in manual\n", errors);
    return;
  }
  for (const HelpCategory &cat : help_categories) {
    if (!strcasecmp(subject, cat.name)) {
      std::fprintf(out, "%s: %s\n", cat.name, cat.desc);
      help_print_rows(out, cat.bit, cols);
      return;
    }
  }
  std::fputs("Unknown category provided, here is a list of all categories:\n\n", out);
  help_print_category_list(out);
}

// A terminal width that is not positive becomes 0, with which help_print_rows ends up printing
// each row unpadded.
void tool_help(const char *subject) {
  int cols = get_terminal_columns();
  help_print(stdout, tool_stderr, subject, cols > 0 ? static_cast<size_t>(cols) : 0);
}

void version_print(FILE *out, FILE *errors, const char *tool_version, const char *triple,
                   const char *lib_version, const char *const *protos,
                   const char *const *features) {
  if (features) {
    for (const char *const *f = features; *f; ++f) {
      if (!strcasecmp(*f, "debug")) {
        std::fputs("WARNING: this libvorp is Debug-enabled, do not use in production\n\n", errors);
        break;
      }
    }
  }
  std::fprintf(out, "vorp %s (%s) %s\n", tool_version, triple, lib_version);
  std::fprintf(out, "Release-Date: %s\n", kReleaseDate);
  if (protos && *protos) {
    std::fputs("Protocols:", out);
    for (const char *const *p = protos; *p; ++p) {
      // Only the plain name of the rtmp family is listed.
      if (!strncasecmp(*p, "rtmp", 4) && std::strlen(*p) > 4) continue;
      std::fprintf(out, " %s", *p);
    }
    std::fputc('\n', out);
  }
  if (features && *features) {
    // Sorts a copy of the pointers, since the caller's list is constant and shared. Ignoring case
    // puts "brotli" before "HTTP2"; plain byte order would put it after the capitals.
    std::vector<const char *> sorted;
    for (const char *const *f = features; *f; ++f) sorted.push_back(*f);
    std::sort(sorted.begin(), sorted.end(),
              [](const char *a, const char *b) { return strcasecmp(a, b) < 0; });
    std::fputs("Features:", out);
    for (const char *f : sorted) std::fprintf(out, " %s", f);
    std::fputc('\n', out);
  }
  // An exact text comparison, so even a differing suffix brings the warning.
  if (std::strcmp(tool_version, lib_version) != 0) {
    std::fputs("WARNING: vorp and libvorp versions do not match. Functionality may be affected.\n",
               out);
  }
}

// Takes just the version and host from the record. The protocol and feature lists come from the
// tables that get_libvorp_info fills; before that call they are empty and both lines are left out.
void tool_version_info() {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  const char *lib_version = info && info->version ? info->version : "";
  const char *triple = info && info->host ? info->host : "unknown";
  version_print(stdout, tool_stderr, VORP_VERSION, triple, lib_version, built_in_protos,
                feature_names);
}

int tool_list_engines() {
  // The library offers no crypto engines.
  std::fputs("Build-time engines:\n  <none>\n", stdout);
  return 0;
}
