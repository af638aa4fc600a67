// Argument value parsers: accepted forms, limits and their codes.
#include "cmdline/tool_paramhlp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Captures what the parsers print.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COLUMNS", "300", 1);
    // buf and len are brought up to date only by a flush or close, so err() flushes before reading
    // them.
    tool_stderr = open_memstream(&buf, &len);
    config = config_alloc(&global);
  }
  void TearDown() override {
    // The stream may still write to buf until it is closed, so closing must come before the free.
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(buf);
    config_free(config);
  }
  std::string err() {
    std::fflush(tool_stderr);
    return std::string(buf, len);
  }
  GlobalSettings global;
  ToolConfig *config = nullptr;
  char *buf = nullptr;
  size_t len = 0;
};

// A well-formed negative has its own code from str2unum: "-1" is PARAM_NEGATIVE_NUMBER, while
// "--1" is PARAM_NOT_A_NUMBER for both parsers. 2147483648, one past the 32-bit maximum, also
// counts as not a number.
TEST(IntegerParsers, Table) {
  struct {
    const char *text;
    int num_rc;
    int32_t num;
    int unum_rc;
  } cases[] = {
      {"0", 0, 0, 0},
      {"42", 0, 42, 0},
      {"-1", 0, -1, PARAM_NEGATIVE_NUMBER},
      {"2147483647", 0, 2147483647, 0},
      {"2147483648", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {"-2147483647", 0, -2147483647, PARAM_NEGATIVE_NUMBER},
      {"12x", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {" 12", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {"+12", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {"--1", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {"", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
      {"-", PARAM_NOT_A_NUMBER, 0, PARAM_NOT_A_NUMBER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 7;
    EXPECT_EQ(str2num(&v, c.text), c.num_rc);
    if (!c.num_rc) {
      EXPECT_EQ(v, c.num);
    }
    EXPECT_EQ(str2unum(&v, c.text), c.unum_rc);
  }
  int32_t v;
  EXPECT_EQ(str2num(&v, nullptr), PARAM_NOT_A_NUMBER);
  EXPECT_EQ(str2unummax(&v, "10", 10), PARAM_OK);
  EXPECT_EQ(str2unummax(&v, "11", 10), PARAM_NUMBER_TOO_LARGE);
  // 0777 is octal, 7*64 + 7*8 + 7 = 511, and the limit itself passes; "1000" is 512 and does not.
  EXPECT_EQ(oct2nummax(&v, "777", 0777), PARAM_OK);
  EXPECT_EQ(v, 511);
  EXPECT_EQ(oct2nummax(&v, "1000", 0777), PARAM_NUMBER_TOO_LARGE);
  EXPECT_EQ(oct2nummax(&v, "-1", 0777), PARAM_NOT_A_NUMBER);
  EXPECT_EQ(oct2nummax(&v, "9", 0777), PARAM_NOT_A_NUMBER);
}

TEST(IntegerParsers, Offset) {
  int64_t v = 0;
  EXPECT_EQ(str2offset(&v, "9223372036854775807"), PARAM_OK);
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_EQ(str2offset(&v, "9223372036854775808"), PARAM_NOT_A_NUMBER);
  EXPECT_EQ(str2offset(&v, "-1"), PARAM_NOT_A_NUMBER);
  EXPECT_EQ(str2offset(&v, "100 "), PARAM_NOT_A_NUMBER);
}

// Digits past the millisecond are cut, not rounded: 1.1239 gives 1123. The last whole second
// accepted is 2147482. 2147483000 would still fit in 32 bits, but 2147483.999 would give
// 2147483999, above the maximum of 2147483647.
TEST(Secs2ms, Table) {
  struct {
    const char *text;
    int rc;
    int32_t ms;
  } cases[] = {
      {"2.5", 0, 2500},
      {"0.0001", 0, 0},
      {"5", 0, 5000},
      {"5s", 0, 5000},  // trailing text is ignored
      {".5", PARAM_NOT_A_NUMBER, 0},
      {"0.05", 0, 50},
      {"1.1239", 0, 1123},
      {"1.99999999", 0, 1999},
      {"0.123456789012345678", 0, 123},
      {"2147482", 0, 2147482000},
      {"2147482.999", 0, 2147482999},
      {"2147483", PARAM_NOT_A_NUMBER, 0},
      {"5.", PARAM_NUMBER_TOO_LARGE, 0},
      {"1.99999999999999999999", PARAM_NUMBER_TOO_LARGE, 0},  // 20 digits overflow
      {"-1", PARAM_NOT_A_NUMBER, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t ms = -7;
    EXPECT_EQ(secs2ms(&ms, c.text), c.rc);
    if (!c.rc) {
      EXPECT_EQ(ms, c.ms);
    }
  }
}

// K scales by 2^10, M by 2^20 and G by 2^30. 8589934591 is 2^33 - 1 and still fits after the shift
// by 30, while 2^33 G and 2^53 K both make 2^63, one past INT64_MAX. Overflow returns its code
// silently; a bad unit or a missing number also warns.
TEST_F(Messages, Str2size) {
  struct {
    const char *text;
    int rc;
    int64_t value;
    const char *warning;
  } cases[] = {
      {"10k", 0, 10240, ""},
      {"10K", 0, 10240, ""},
      {"1G", 0, 1073741824, ""},
      {"3m", 0, 3 << 20, ""},
      {"77", 0, 77, ""},
      {"77b", 0, 77, ""},
      {"8589934591G", 0, int64_t{8589934591} << 30, ""},
      {"8589934592G", PARAM_NUMBER_TOO_LARGE, 0, ""},
      {"9007199254740992K", PARAM_NUMBER_TOO_LARGE, 0, ""},
      {"1KB", PARAM_BAD_USE, 0, "Warning: unsupported rate unit. Use G, M, K or B\n"},
      {"1T", PARAM_BAD_USE, 0, "Warning: unsupported rate unit. Use G, M, K or B\n"},
      {"k", PARAM_BAD_USE, 0, "Warning: invalid number specified for rate\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // err() returns everything printed since SetUp, so each row needs a new stream to be compared
    // with its own warning alone.
    TearDown();
    SetUp();
    int64_t v = -1;
    EXPECT_EQ(str2size(&global, c.text, "rate", &v), c.rc);
    if (!c.rc) {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(err(), c.warning);
  }
}

// The interval is the unit in milliseconds times its multiplier, divided by the count with the
// remainder dropped: 2/s is 1000 / 2 = 500 and 7/h is 3600000 / 7 = 514285. Without a unit an hour
// is assumed, so 3 gives 1200000. 2000/s would be under one millisecond and is refused.
TEST_F(Messages, ParseRate) {
  struct {
    const char *text;
    int rc;
    int64_t interval;
    const char *error;
  } cases[] = {
      {"2/s", 0, 500, ""},
      {"1/5m", 0, 300000, ""},
      {"3", 0, 1200000, ""},
      {"1/2d", 0, 172800000, ""},
      {"7/h", 0, 3600000 / 7, ""},
      {"2000/s", PARAM_NUMBER_TOO_LARGE, 0, ""},
      {"0/s", PARAM_BAD_USE, 0, ""},
      {"x/s", PARAM_NOT_A_NUMBER, 0, ""},
      {"1/x", PARAM_BAD_USE, 0, "vorp: unsupported --rate unit\n"},
      {"1/3000000s", PARAM_NUMBER_TOO_LARGE, 0, "vorp: too large --rate unit\n"},
      // the size check counts an unknown unit as an hour and wins
      {"1/1000x", PARAM_NUMBER_TOO_LARGE, 0,
       "vorp: unsupported --rate unit\nvorp: too large --rate unit\n"},
      {"11111111111111111111111111/s", PARAM_NUMBER_TOO_LARGE, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    EXPECT_EQ(parse_rate(&global, c.text), c.rc);
    // rate_interval_ms sits in global, which the restart above does not clear, so after a failed
    // row it can still hold an earlier row's interval.
    if (!c.rc) {
      EXPECT_EQ(global.rate_interval_ms, c.interval);
    }
    EXPECT_EQ(err(), c.error);
  }
}

// The third argument allows empty text. The calls share field, which goes from "old" to unset, to
// present but empty, to "new"; unset and empty are different states.
TEST(CopyArgument, EmptyTextAndRelease) {
  OptString field = std::string("old");
  EXPECT_EQ(copy_argument(&field, "", false), PARAM_BLANK_ARGUMENT);
  EXPECT_FALSE(field);  // the old text is gone even on failure
  EXPECT_EQ(copy_argument(&field, "", true), PARAM_OK);
  EXPECT_EQ(field, "");
  EXPECT_EQ(copy_argument(&field, "new", false), PARAM_OK);
  EXPECT_EQ(field, "new");
}

TEST(SplitCertPass, Forms) {
  struct {
    const char *text;
    const char *cert;
    const char *pass;  // null: left as it was ("keep")
  } cases[] = {
      {"c\\:d.pem:secret", "c:d.pem", "secret"},
      {"pkcs11:token=a:b", "pkcs11:token=a:b", nullptr},
      {"PKCS11:x:y", "PKCS11:x:y", nullptr},
      {"plain.pem", "plain.pem", nullptr},
      {"a\\\\:pw", "a\\", "pw"},
      {"a\\b:pw", "a\\b", "pw"},
      {"name:", "name", nullptr},
      {"C:\\path\\cert", "C", "\\path\\cert"},
      {"end\\", "end\\", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    OptString cert, pass = std::string("keep");
    split_cert_pass(c.text, &cert, &pass);
    EXPECT_EQ(cert, c.cert);
    EXPECT_EQ(pass, c.pass ? c.pass : "keep");
  }
  OptString cert = std::string("x"), pass;
  split_cert_pass("", &cert, &pass);
  EXPECT_FALSE(cert);
}

class Protocols : public Messages {
 protected:
  void SetUp() override {
    Messages::SetUp();
    // info outlives this call and keeps pointers to the arrays, so they must be static. A null
    // ends each list.
    static const char *const protos[] = {"dict", "file", "ftp", "ftps", "HTTP", "https", nullptr};
    static const char *const features[] = {nullptr};
    info.age = VORP_VERSION_RECORD;
    info.version = "0";
    info.protocols = protos;
    info.feature_names = features;
    ASSERT_EQ(libinfo_from_record(&info), 0);
  }
  void TearDown() override {
    Messages::TearDown();
    // The made-up list is not held by the fixture alone, so the library's own information is
    // loaded again for later tests.
    get_libvorp_info();
  }
  VorpVersionInfo info{};
};

// The items are applied left to right to a starting set: - removes, = replaces the whole set, + or
// no sign adds, and empty items are skipped. -ALL,=https,file goes from nothing to https to
// file,https. The output uses the record's spelling, not the order of the text, and names a
// protocol once. An unknown name only warns; after = it leaves the set empty.
TEST_F(Protocols, Proto2num) {
  struct {
    bool redirect_start;
    const char *text;
    const char *result;
    const char *warning;
  } cases[] = {
      {false, "-all,https", "https", ""},
      {false, "=ftp", "ftp", ""},
      {false, "=nosuch", "", "Warning: unrecognized protocol 'nosuch'\n"},
      {false, "-ftp,-dict", "file,ftps,HTTP,https", ""},
      {false, "-all,+http,,ftp,http", "ftp,HTTP", ""},
      {false, "-ALL,=https,file", "file,https", ""},
      {true, "", "ftp,ftps,HTTP,https", ""},
      {true, "-https,dict", "dict,ftp,ftps,HTTP", ""},
      {true, "all", "dict,file,ftp,ftps,HTTP,https", ""},
      {true, "-all", "", ""},
      {true, "alll", "ftp,ftps,HTTP,https", "Warning: unrecognized protocol 'alll'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    OptString field = std::string("old");
    EXPECT_EQ(proto2num(config, c.redirect_start ? redirect_default_protocols : built_in_protos,
                        &field, c.text),
              PARAM_OK);
    EXPECT_EQ(field, c.result);
    EXPECT_EQ(err(), c.warning);
  }
  // names longer than the lookup buffer are cut before the lookup
  TearDown();
  SetUp();
  OptString field;
  EXPECT_EQ(proto2num(config, built_in_protos, &field, std::string(40, 'x').c_str()), PARAM_OK);
  EXPECT_EQ(err(), "Warning: unrecognized protocol '" + std::string(31, 'x') + "'\n");
}

TEST_F(Protocols, CheckProtocol) {
  EXPECT_EQ(check_protocol("http"), PARAM_OK);
  EXPECT_EQ(check_protocol("HTTPS"), PARAM_OK);
  EXPECT_EQ(check_protocol("gopher"), PARAM_UNKNOWN_PROTOCOL);
  EXPECT_EQ(check_protocol(nullptr), PARAM_MISSING_ARGUMENT);
}

// An unknown word is no error here: the parsers warn and return a fallback. err() gathers text
// over the whole test, so it must be empty after the valid words for the last comparison to hold.
TEST_F(Messages, KeywordParsers) {
  EXPECT_EQ(ftpfilemethod(config, "NoCwd"), 2);
  EXPECT_EQ(ftpfilemethod(config, "singlecwd"), 3);
  EXPECT_EQ(ftpcccmethod(config, "ACTIVE"), 2);
  EXPECT_EQ(delegation(config, "always"), 2);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(ftpfilemethod(config, "x"), 1);
  EXPECT_EQ(ftpcccmethod(config, "y"), 1);
  EXPECT_EQ(delegation(config, "z"), 0);
  EXPECT_EQ(err(),
            "Warning: unrecognized ftp file method 'x', using default\n"
            "Warning: unrecognized ftp CCC method 'y', using default\n"
            "Warning: unrecognized delegation method 'z', using none\n");
}

// The value words offered to completion and the manual are the ones the
// parsers take without a warning, in their order, and nothing more.
TEST_F(Messages, OptionKeywordsAreWhatTheParsersAccept) {
  auto words = [](const char *option) {
    std::vector<std::string> out;
    for (size_t i = 0; const char *w = option_keyword(option, i); ++i) out.emplace_back(w);
    return out;
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(words("ftp-method"), (Words{"multicwd", "nocwd", "singlecwd"}));
  EXPECT_EQ(words("ftp-ssl-ccc-mode"), (Words{"passive", "active"}));
  EXPECT_EQ(words("delegation"), (Words{"none", "policy", "always"}));
  EXPECT_EQ(words("tls-max"), (Words{"default", "1.0", "1.1", "1.2", "1.3"}));
  EXPECT_EQ(words("output"), Words{});
  EXPECT_EQ(option_keyword(nullptr, 0), nullptr);
  int32_t value = 0;
  // These parsers report an unknown word only by a warning, so the empty err() below is the check
  // for them; str2tls_max returns a code, which is compared directly.
  for (const std::string &w : words("ftp-method")) ftpfilemethod(config, w.c_str());
  for (const std::string &w : words("ftp-ssl-ccc-mode")) ftpcccmethod(config, w.c_str());
  for (const std::string &w : words("delegation")) delegation(config, w.c_str());
  for (const std::string &w : words("tls-max")) EXPECT_EQ(str2tls_max(&value, w.c_str()), PARAM_OK);
  EXPECT_EQ(err(), "");
}

// Unlike the ftp and delegation words, these names are case-sensitive, so "Default" is refused.
TEST(TlsMax, Names) {
  int32_t v = 0;
  EXPECT_EQ(str2tls_max(&v, "1.2"), PARAM_OK);
  EXPECT_EQ(v, 393216);
  EXPECT_EQ(str2tls_max(&v, "default"), PARAM_OK);
  EXPECT_EQ(v, 65536);
  EXPECT_EQ(str2tls_max(&v, "Default"), PARAM_BAD_USE);
  EXPECT_EQ(str2tls_max(&v, "1.4"), PARAM_BAD_USE);
  EXPECT_EQ(str2tls_max(&v, nullptr), PARAM_MISSING_ARGUMENT);
}

// The caller must close the stream, which also deletes the temporary file. Without the rewind a
// reader would start at the end of the data.
FILE *stream_of(const std::string &bytes) {
  FILE *f = tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(FileReaders, File2string) {
  // The explicit length keeps the bytes after the inner NUL. Line ends and NULs are dropped and
  // the rest is joined.
  FILE *f = stream_of(std::string("x\ny\r\nz\0w\n", 10));
  OptString text;
  EXPECT_EQ(file2string(&text, f), PARAM_OK);
  EXPECT_EQ(text, "xyzw");
  std::fclose(f);
  f = stream_of("\n\r\n");
  // A file of nothing but line ends makes the field unset, not empty.
  text = std::string("old");
  EXPECT_EQ(file2string(&text, f), PARAM_OK);
  EXPECT_FALSE(text);
  std::fclose(f);
}

TEST(FileReaders, File2memoryRange) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
  struct {
    int64_t first, last;
  } ranges[] = {{0, INT64_MAX}, {0, 0}, {4095, 4096}, {5000, 9999}, {9999, 20000}, {20000, 30000}};
  for (const auto &r : ranges) {
    SCOPED_TRACE(r.first);
    FILE *f = stream_of(data);
    std::string out = "junk";
    EXPECT_EQ(file2memory_range(&out, f, r.first, r.last), PARAM_OK);
    // Ranges include both ends, so {4095, 4096} is two bytes. For {20000, 30000} from becomes
    // 10000 and to 9999; from > to marks the empty result.
    size_t from = std::min<size_t>(r.first, data.size());
    size_t to = std::min<size_t>(r.last, data.size() - 1);
    EXPECT_EQ(out, from <= to ? data.substr(from, to - from + 1) : "");
    std::fclose(f);
  }
  // In contrast to file2string, file2memory keeps the NUL bytes, here one at each end.
  FILE *f = stream_of(std::string("\0binary\0", 8));
  std::string out;
  EXPECT_EQ(file2memory(&out, f), PARAM_OK);
  EXPECT_EQ(out, std::string("\0binary\0", 8));
  std::fclose(f);
}

// The first = splits name from content; without one, the first @ does, and the content is read
// from the file named after it. Only the content is encoded, so =a=b c loses its leading = and
// becomes a%3Db+c. An empty file drops the name as well, while n= keeps it. The temporary path
// must not contain a =, or it would be taken as the split.
TEST_F(Messages, UrlencodeData) {
  std::string dir = ::testing::TempDir();
  std::string file = dir + "urlenc_body.txt";
  FILE *f = std::fopen(file.c_str(), "wb");
  std::fwrite("a b\0&", 1, 5, f);
  std::fclose(f);
  std::string empty = dir + "urlenc_empty.txt";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  struct {
    std::string text;
    const char *result;
  } cases[] = {
      {"a b", "a+b"},
      {"name=a&b", "name=a%26b"},
      {"=x", "x"},
      {"=a=b c", "a%3Db+c"},
      {"n=", "n="},
      {"", ""},
      {"q=100%", "q=100%25"},
      {"f@" + file, "f=a+b%00%26"},
      {"@" + file, "a+b%00%26"},
      {"f@" + empty, ""},
      {"mail@x=y", "mail@x=y"},  // the first = decides, the @ is content of the name
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "junk";
    EXPECT_EQ(urlencode_data(&global, c.text.c_str(), &out), PARAM_OK);
    EXPECT_EQ(out, c.result);
  }
  std::string out;
  EXPECT_EQ(urlencode_data(&global, "n@/nonexistent/x", &out), PARAM_READ_FAILED);
  // None of the rows above restarts the stream, so this also proves that they printed nothing.
  EXPECT_EQ(err(), "vorp: Failed to open /nonexistent/x\n");
  std::remove(file.c_str());
  std::remove(empty.c_str());
}

}  // namespace
