// Writes vorp's manual page and shell completions from its own tables:
//   vorp-docgen man <template> <out> <version>
//   vorp-docgen bash|zsh|fish <out>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/tool_libinfo.h"
#include "completions.h"
#include "man_options.h"
#include "vorp/vorp.h"

namespace {

// The 2 becomes the exit status, apart from the 1 used for failures at run time.
int usage() {
  std::fputs("usage: vorp-docgen man <template> <out> <version> | bash|zsh|fish <out>\n", stderr);
  return 2;
}

int generate(int argc, char **argv, const DocModel &model) {
  std::string what = argv[1];
  // man needs five arguments in argv and the others three; a wrong count leaves the path null,
  // before any file is opened.
  const char *out_path = what == "man" ? (argc == 5 ? argv[3] : nullptr) : (argc == 3 ? argv[2] : nullptr);
  if (!out_path) return usage();
  FILE *out = std::fopen(out_path, "w");
  if (!out) {
    std::perror(out_path);
    return 1;
  }
  int rc = 0;
  if (what == "man") {
    rc = write_man_page(out, argv[2], model, argv[4]);
    if (rc) std::fprintf(stderr, "vorp-docgen: cannot read %s\n", argv[2]);
  } else if (what == "bash") {
    write_bash_completion(out, model);
  } else if (what == "zsh") {
    write_zsh_completion(out, model);
  } else if (what == "fish") {
    write_fish_completion(out, model);
  } else {
    rc = usage();
  }
  // Buffered output may reach the disk only here, so a full disk can first show up as a failed
  // fclose.
  if (std::fclose(out) != 0) rc = 1;
  // A failed run leaves no partial output; this also removes the file opened for an unknown kind.
  if (rc) std::remove(out_path);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  // Has to come before build_model, which reads the library's protocol list.
  if (vorp_global_init() != 0 || get_libvorp_info() != 0) {
    std::fputs("vorp-docgen: the library did not start\n", stderr);
    return 1;
  }
  int rc = generate(argc, argv, build_model());
  vorp_global_cleanup();
  return rc;
}
