/*
 * Checks how URL paths become the request text of two small protocols, DICT and Gopher. Each table
 * row goes through build_request, which percent-decodes the path and either returns 0 with the
 * full text or 3 with the output left alone. Decoded CR, LF and NUL are refused, since they could
 * end the line early or add a command.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/dict/dict.h"
#include "proto/gopher/gopher.h"

namespace {

// A missing database becomes "!" and a missing strategy ".". A word with a space or quote is put
// in quotes, with quotes and backslashes escaped; a decoded %3A stays in the word, so splitting at
// colons comes before decoding.
TEST(DictRequest, Table) {
  struct Case {
    const char *path;
    const char *command;  // null: refused with 3
  } cases[] = {
      {"/d:word", "DEFINE ! word"},
      {"/define:word:wn", "DEFINE wn word"},
      {"lookup:word::", "DEFINE ! word"},
      {"/d:two%20words:*", "DEFINE * \"two words\""},
      {"/d:say%22hi%5C", "DEFINE ! \"say\\\"hi\\\\\""},
      {"/d:a%3Ab", "DEFINE ! a:b"},
      {"/m:wor", "MATCH ! . wor"},
      {"/match:wor:wn", "MATCH wn . wor"},
      {"/find:wor:wn:prefix", "MATCH wn prefix wor"},
      {"/m:wor::soundex", "MATCH ! soundex wor"},
      {"/show:db", "show db"},
      {"/SHOW%20SERVER", "SHOW SERVER"},
      {"/help", "help"},
      {"/", nullptr},
      {"", nullptr},
      {"/d:", nullptr},
      {"/m", nullptr},
      {"/d:word%0D%0ASHOW DB", nullptr},
      {"/d:word:db%0A", nullptr},
      {"/show%0Adb", nullptr},
      {"/d:w%00", nullptr},
  };
  for (const Case &c : cases) {
    // The marker text proves that a refusal writes nothing to the output.
    std::string out = "untouched";
    int rc = vorp::dict::build_request(c.path, "vorp 1.0", &out);
    if (!c.command) {
      EXPECT_EQ(rc, 3) << c.path;
      EXPECT_EQ(out, "untouched") << c.path;
      continue;
    }
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(out, std::string("CLIENT vorp 1.0\r\n") + c.command + "\r\nQUIT\r\n") << c.path;
  }
}

// The first character after the slash is the item type and is not sent: "/0/docs/read%20me.txt"
// asks for "/docs/read me.txt". A query is joined on with "?".
TEST(GopherRequest, Table) {
  struct Case {
    const char *path;
    const char *query;
    const char *line;  // null: refused with 3
  } cases[] = {
      {"/", "", ""},
      {"", "", ""},
      {"/1", "", ""},
      {"/1/", "", "/"},
      {"/0/docs/read%20me.txt", "", "/docs/read me.txt"},
      {"/7/search%09tiny%20routers", "", "/search\ttiny routers"},
      {"/1/cgi", "a=b", "/cgi?a=b"},
      {"/0/x%0D%0A/other", "", nullptr},
      {"/0/x", "q%0A", nullptr},
      {"/0/x%00", "", nullptr},
  };
  for (const Case &c : cases) {
    std::string out = "untouched";
    int rc = vorp::gopher::build_request(c.path, c.query, &out);
    if (!c.line) {
      EXPECT_EQ(rc, 3) << c.path;
      EXPECT_EQ(out, "untouched") << c.path;
      continue;
    }
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(out, std::string(c.line) + "\r\n") << c.path;
  }
}

}  // namespace
