#pragma once

// URL and upload-name patterns: brace sets ({a,b}) and bracket ranges
// ([1-10:2], [a-z]) expanded into every combination, rightmost glob fastest,
// and output-name templates in which #N stands for the current value of the
// N-th glob.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum GlobKind : int {
  GLOB_SET = 1,
  GLOB_ASCII = 2,  // character range
  GLOB_NUM = 3,    // number range
};

// One piece of a pattern. A literal text is a one-element set with
// glob_index -1, so every piece expands the same way.
struct GlobPattern {
  GlobKind kind = GLOB_SET;
  int glob_index = -1;  // 0-based among the real globs; -1 for literal text
  struct {
    std::vector<std::string> elements;
    int64_t index = 0;
  } set;
  struct {
    char first = 0, last = 0, current = 0;
    int step = 1;
  } ascii;
  struct {
    int64_t first = 0, last = 0, current = 0, step = 1;
    int pad = 0;
  } num;
};

constexpr unsigned kGlobMaxPieces = 100;

struct UrlGlob {
  // Grown piece by piece: most URLs are one literal piece, and a fixed
  // table of kGlobMaxPieces would be cleared for every URL.
  std::vector<GlobPattern> patterns;
  unsigned count = 0;  // pieces in use
  unsigned pattern_length = 0;
  std::string buffer;  // the expansion being built
  bool started = false;
  const char *error = nullptr;  // parse error message
  size_t error_pos = 0;         // 1-based column of the error; 0 when none
};

// Parses `url`. 0 with *glob and *urlnum (number of combinations) set; on
// failure *glob is null, *urlnum 1, the result 3 (bad pattern) or 27 (out of
// memory), and the message goes to `error` when it is not null.
int glob_url(UrlGlob **glob, const char *url, int64_t *urlnum, FILE *error);
// The next expansion as a malloc'ed text (caller frees), or 0 with a null
// text when every combination has been produced; 27 out of memory.
int glob_next_url(char **globbed, UrlGlob *glob);
// Fills `filename` with the current glob values: "#N" is the N-th glob
// (1-based). Result malloc'ed (caller frees); 27 when it would reach 10240
// bytes or memory runs out.
int glob_match_url(char **output, const char *filename, UrlGlob *glob);
// Releases the glob and nulls the pointer; a null glob is ignored.
void glob_cleanup(UrlGlob **glob);
