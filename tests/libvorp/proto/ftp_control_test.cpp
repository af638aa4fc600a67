/*
 * Checks the FTP command sequence as pure logic: scripted server replies go in and a log of events
 * comes out, with no socket opened. Control turns start_transfer and the parsed replies into
 * Events; Driver acts them out and calls back data_connected, data_failed, listening or data_done,
 * which can yield further events. Most tests compare the whole log, so both the commands and their
 * order are pinned. A number after "failed" is the result code carried by the event. A script may
 * stop early, and the log then ends with whatever the last reply caused.
 */
#include "proto/ftp/control.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace vorp::ftp;
using Log = std::vector<std::string>;

// Drives a Control the way a session layer would: replies come from a
// script in order, passive connections succeed (unless told otherwise), the
// active-mode socket listens on 127.0.0.1:5000 (or `listen_on`), and each
// transfer's data ends as soon as it begins. Every event is logged.
struct Driver {
  FtpSettings settings;
  std::string path = "/f.txt";
  std::string listen_on = "127.0.0.1";
  // How many data connections still have to fail before they start to succeed; handle counts it
  // down.
  int failing_connects = 0;
  Log log;
  // The log takes the masked trace of a command, so this is the one place where a test can see the
  // exact bytes sent, CRLF included.
  std::string last_wire;
  bool closed = false;

  // Makes a new Control for each call, but the log and `closed` belong to the Driver and are not
  // reset. Tests that need several transfers on one Control therefore call handle and feed
  // themselves.
  Log run(std::deque<std::string> replies) {
    Control c(settings, "ctl.test");
    Events ev;
    c.start_transfer(settings, path, ev);
    handle(c, ev);
    feed(c, replies);
    return log;
  }

  // Returns void because ASSERT_EQ leaves the function with a plain return. The replies come by
  // reference and are used up, and feeding stops at the first kClose, so later entries of a script
  // are then left unread.
  void feed(Control &c, std::deque<std::string> &replies) {
    ReplyReader reader;
    while (!replies.empty() && !closed) {
      // Script entries leave out the line ending, and the reader needs it to recognise a finished
      // reply.
      std::string text = replies.front() + "\r\n";
      replies.pop_front();
      Reply r;
      size_t used = 0;
      ASSERT_EQ(reader.next(text, &used, &r), ReplyStatus::kReply) << text;
      Events ev;
      c.on_reply(r, ev);
      handle(c, ev);
    }
  }

  // Works depth first: whatever a callback adds to `more` is handled completely before the next
  // event of `ev`. That is how "connect" is followed directly by the command it makes possible.
  // `ev` itself is not emptied, so a caller that reuses it has to clear it.
  void handle(Control &c, Events &ev) {
    for (size_t i = 0; i < ev.size(); ++i) {
      Event e = ev[i];
      Events more;
      switch (e.kind) {
        case Event::kSend:
          last_wire = e.text;
          log.push_back(e.trace);
          break;
        // Notes are left out of the log, so their wording can change without breaking the tables.
        case Event::kNote: break;
        case Event::kStartTls: log.push_back("starttls"); break;
        case Event::kStopTls: log.push_back("ccc " + std::to_string(static_cast<int>(e.ccc))); break;
        case Event::kConnectData:
          log.push_back("connect " + e.host + ":" + std::to_string(e.port));
          if (failing_connects > 0) {
            --failing_connects;
            // Control may fall back to another command after this; when it has nothing left to
            // try, the same 7 comes back as "failed 7".
            c.data_failed(7, more);
          } else {
            c.data_connected(more);
          }
          break;
        case Event::kListen:
          log.push_back("listen");
          // Only after this call does Control know the address and port that EPRT or PORT must
          // announce.
          c.listening(listen_on, 5000, more);
          break;
        // Needs no callback here: the log goes straight on to the transfer after "accept".
        case Event::kAcceptData: log.push_back("accept"); break;
        case Event::kTransferBegin:
          // Optional parts appear only when they apply, so a plain download of 5 bytes is
          // "download 5", and a range may read "download 4 limit 4". A size of -1 means it is not
          // known, and a negative limit means there is none.
          log.push_back(std::string(e.upload ? "upload" : "download") + " " + std::to_string(e.value) +
                        (e.skip ? " skip " + std::to_string(e.skip) : "") +
                        (e.limit >= 0 ? " limit " + std::to_string(e.limit) : "") + (e.protect ? " tls" : ""));
          // The data ends before the next scripted reply is read, so the final 226 always finds
          // the data side already finished.
          c.data_done(more);
          break;
        // Cuts off the closing CRLF, so the header text must be at least two characters long.
        case Event::kHeader: log.push_back("header " + e.text.substr(0, e.text.size() - 2)); break;
        case Event::kFileTime: log.push_back("time " + std::to_string(e.value)); break;
        case Event::kConditionUnmet: log.push_back("unmet"); break;
        case Event::kEntryPath: log.push_back("entry " + e.text); break;
        case Event::kTransferDone: log.push_back("done"); break;
        case Event::kFailed: log.push_back("failed " + std::to_string(e.code)); break;
        case Event::kClose:
          log.push_back("close");
          closed = true;
          break;
      }
      handle(c, more);
    }
  }
};

// Joins partial logs in order, so a table can list only the part of the exchange that it is about.
Log cat(std::initializer_list<Log> parts) {
  Log out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The same joining for server replies; the result is a deque because feed takes entries off the
// front.
std::deque<std::string> replies(std::initializer_list<std::initializer_list<std::string>> parts) {
  std::deque<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Anonymous login and the entry path.
const std::initializer_list<std::string> kLoginReplies = {"220 hello", "331 send password", "230 in",
                                                          "257 \"/\" is current"};
// The greeting triggers USER, 331 triggers PASS, 230 triggers PWD, and 257 yields the entry path.
// Four replies thus give three commands and one entry event.
const Log kLoginLog = {"USER anonymous", "PASS [redacted]", "PWD", "entry /"};
// TYPE I, SIZE, EPSV, RETR of a 5-byte file.
const std::initializer_list<std::string> kGetReplies = {"200 type", "213 5", "229 (|||4000|)", "150 here",
                                                        "226 done"};
// The download replies without the one for TYPE, for scripts where MDTM comes between TYPE and
// SIZE.
const std::initializer_list<std::string> kGetAfterType = {"213 5", "229 (|||4000|)", "150 here", "226 done"};
// A 229 reply carries only a port, so the connection goes to the control host, ctl.test. The 5 in
// "download 5" comes from the 213 reply to SIZE.
const Log kGetLog = {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "download 5", "done"};

// Covers the ways through a login. A 332 may follow USER or PASS and is answered with ACCT if an
// account is set; otherwise the login fails. The alternative command is tried once, after USER is
// refused. A refused PWD is no failure: the session merely has no entry path.
TEST(FtpControl, Logins) {
  struct Case {
    const char *name;
    std::string user, password, account, alternative;
    std::deque<std::string> replies;
    // Left empty, it means the standard anonymous login log; "done" is added below for logins that
    // succeed.
    Log log;
  } cases[] = {
      {"anonymous", "", "", "", "", replies({kLoginReplies}), {}},
      {"user", "ann", "s3cret", "", "",
       {"220 hi", "331 pw", "230 ok", "257 \"/home/ann\""},
       {"USER ann", "PASS [redacted]", "PWD", "entry /home/ann"}},
      {"no password asked", "ann", "x", "", "", {"220 hi", "230 ok", "257 \"/\""}, {"USER ann", "PWD", "entry /"}},
      {"greeting waits first", "ann", "x", "", "", {"120 soon", "220 hi", "230 ok", "257 \"/\""},
       {"USER ann", "PWD", "entry /"}},
      {"account asked", "ann", "x", "acc1", "",
       {"220 hi", "331 pw", "332 account?", "230 ok", "257 \"/\""},
       {"USER ann", "PASS [redacted]", "ACCT acc1", "PWD", "entry /"}},
      {"account asked for USER", "ann", "x", "acc1", "", {"220 hi", "332 account?", "230 ok", "257 \"/\""},
       {"USER ann", "ACCT acc1", "PWD", "entry /"}},
      {"account asked, none given", "ann", "x", "", "",
       {"220 hi", "331 pw", "332 account?"},
       {"USER ann", "PASS [redacted]", "failed 67", "close"}},
      {"account refused", "ann", "x", "acc1", "",
       {"220 hi", "331 pw", "332 account?", "530 no"},
       {"USER ann", "PASS [redacted]", "ACCT acc1", "failed 67", "close"}},
      {"password refused", "ann", "bad", "", "", {"220 hi", "331 pw", "530 Login incorrect"},
       {"USER ann", "PASS [redacted]", "failed 67", "close"}},
      {"user refused", "ann", "x", "", "", {"220 hi", "530 no such user"}, {"USER ann", "failed 67", "close"}},
      {"alternative to USER", "ann", "x", "", "SITE LOGIN ann",
       {"220 hi", "530 use SITE LOGIN", "331 pw", "230 ok", "257 \"/\""},
       {"USER ann", "SITE LOGIN ann", "PASS [redacted]", "PWD", "entry /"}},
      {"alternative refused too", "ann", "x", "", "SITE LOGIN ann", {"220 hi", "530 no", "530 still no"},
       {"USER ann", "SITE LOGIN ann", "failed 67", "close"}},
      {"odd reply to PASS", "ann", "x", "", "", {"220 hi", "331 pw", "331 again?"},
       {"USER ann", "PASS [redacted]", "failed 11", "close"}},
      {"server busy", "", "", "", "", {"421 too many users"}, {"failed 8", "close"}},
      {"PWD refused", "ann", "x", "", "", {"220 hi", "230 ok", "500 no PWD"}, {"USER ann", "PWD"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.user = c.user;
    d.settings.password = c.password;
    d.settings.account = c.account;
    d.settings.alternative_to_user = c.alternative;
    d.settings.no_body = true;
    d.path = "/";  // after the login nothing is sent for -I on a directory
    Log got = d.run(c.replies);
    Log want = c.log.empty() ? kLoginLog : c.log;
    // A failed login always ends by closing the connection, so a log that does not end in "close"
    // must go on to finish the empty transfer.
    if (want.back() != "close") want.push_back("done");
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(FtpControl, PasswordOnTheWireIsUnchanged) {
  Driver d;
  d.settings.user = "ann";
  d.settings.password = "p@ss word";
  // The script stops at the 331, which makes PASS the last command sent and leaves its bytes in
  // last_wire.
  d.run({"220 hi", "331 pw"});
  EXPECT_EQ(d.log.back(), "PASS [redacted]");
  EXPECT_EQ(d.last_wire, "PASS p@ss word\r\n");

  Driver anon;
  anon.run({"220 hi", "331 pw"});
  // With no user set, a fixed password is sent along with the anonymous name.
  EXPECT_EQ(anon.last_wire, "PASS vorp@\r\n");
}

// With kTry a refused AUTH or PROT is tolerated and the login goes on; with kAll either one ends
// in 64 and a close. kControl asks for PROT C, which leaves the data connections in the clear.
TEST(FtpControl, TlsLevels) {
  struct Case {
    const char *name;
    TlsUse use;
    // TLS is already running when the greeting arrives, so neither AUTH nor a starttls event is
    // expected, but PBSZ and PROT still are.
    bool implicit;
    // CCC comes after PROT and before PWD. An accepted one logs the mode as a number, "ccc 1" for
    // kPassive; a refused one is skipped and the login continues.
    CccMode ccc;
    std::deque<std::string> replies;
    Log log;
  } cases[] = {
      {"try, accepted", TlsUse::kTry, false, CccMode::kNone,
       {"220 hi", "234 go", "331 pw", "230 ok", "200 pbsz", "200 prot", "257 \"/\""},
       {"AUTH TLS", "starttls", "USER anonymous", "PASS [redacted]", "PBSZ 0", "PROT P", "PWD", "entry /", "done"}},
      {"try, refused", TlsUse::kTry, false, CccMode::kNone,
       {"220 hi", "500 no TLS", "331 pw", "230 ok", "257 \"/\""},
       {"AUTH TLS", "USER anonymous", "PASS [redacted]", "PWD", "entry /", "done"}},
      {"required, refused", TlsUse::kAll, false, CccMode::kNone, {"220 hi", "500 no TLS"},
       {"AUTH TLS", "failed 64", "close"}},
      {"control only", TlsUse::kControl, false, CccMode::kNone,
       {"220 hi", "234 go", "230 ok", "200 pbsz", "200 prot", "257 \"/\""},
       {"AUTH TLS", "starttls", "USER anonymous", "PBSZ 0", "PROT C", "PWD", "entry /", "done"}},
      {"required, PROT refused", TlsUse::kAll, false, CccMode::kNone,
       {"220 hi", "234 go", "230 ok", "200 pbsz", "534 no"},
       {"AUTH TLS", "starttls", "USER anonymous", "PBSZ 0", "PROT P", "failed 64", "close"}},
      {"try, PROT refused", TlsUse::kTry, false, CccMode::kNone,
       {"220 hi", "234 go", "230 ok", "200 pbsz", "534 no", "257 \"/\""},
       {"AUTH TLS", "starttls", "USER anonymous", "PBSZ 0", "PROT P", "PWD", "entry /", "done"}},
      {"implicit", TlsUse::kNone, true, CccMode::kNone, {"220 hi", "230 ok", "200 pbsz", "200 prot", "257 \"/\""},
       {"USER anonymous", "PBSZ 0", "PROT P", "PWD", "entry /", "done"}},
      {"clear command channel", TlsUse::kAll, false, CccMode::kPassive,
       {"220 hi", "234 go", "230 ok", "200 pbsz", "200 prot", "200 ccc", "257 \"/\""},
       {"AUTH TLS", "starttls", "USER anonymous", "PBSZ 0", "PROT P", "CCC", "ccc 1", "PWD", "entry /", "done"}},
      {"CCC refused", TlsUse::kAll, false, CccMode::kActive,
       {"220 hi", "234 go", "230 ok", "200 pbsz", "200 prot", "500 no", "257 \"/\""},
       {"AUTH TLS", "starttls", "USER anonymous", "PBSZ 0", "PROT P", "CCC", "PWD", "entry /", "done"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.tls_use = c.use;
    d.settings.implicit_tls = c.implicit;
    d.settings.ccc_mode = c.ccc;
    d.settings.no_body = true;
    d.path = "/";
    EXPECT_EQ(d.run(c.replies), c.log) << c.name;
  }
}

TEST(FtpControl, DataConnectionsFollowTheProtection) {
  Driver d;
  d.settings.tls_use = TlsUse::kAll;
  d.run(replies({{"220 hi", "234 go", "230 ok", "200 pbsz", "200 prot", "257 \"/\""}, kGetReplies}));
  // The " tls" suffix is e.protect, so this ties the accepted PROT P to the data connection
  // itself. Only this entry is looked for, as the rest of the sequence is covered by other tests.
  EXPECT_NE(std::find(d.log.begin(), d.log.end(), "download 5 tls"), d.log.end());
}

// For /a/b/f.txt, kMultiCwd sends one CWD per directory, kSingleCwd sends a single "CWD a/b", and
// kNoCwd sends none and names the full path in SIZE and RETR. A leading %2F makes the walk start
// at the server's root instead of the login directory.
TEST(FtpControl, DirectoryWalks) {
  struct Case {
    const char *path;
    FileMethod method;
    Log cwds;
    const char *file;
  } cases[] = {
      {"/a/b/f.txt", FileMethod::kMultiCwd, {"CWD a", "CWD b"}, "f.txt"},
      {"/a/b/f.txt", FileMethod::kSingleCwd, {"CWD a/b"}, "f.txt"},
      {"/a/b/f.txt", FileMethod::kNoCwd, {}, "a/b/f.txt"},
      {"/%2Fpub/f.txt", FileMethod::kMultiCwd, {"CWD /", "CWD pub"}, "f.txt"},
      {"/%2Fpub/f.txt", FileMethod::kSingleCwd, {"CWD /pub"}, "f.txt"},
  };
  for (const auto &c : cases) {
    Driver d;
    d.settings.method = c.method;
    d.path = c.path;
    std::deque<std::string> r(kLoginReplies);
    // Each expected CWD uses up one reply, so the script grows with the number of directories in
    // the row.
    for (size_t i = 0; i < c.cwds.size(); ++i) r.push_back("250 ok");
    r.insert(r.end(), kGetReplies);
    std::string f = c.file;
    Log want = cat({kLoginLog, c.cwds,
                    {"TYPE I", "SIZE " + f, "EPSV", "connect ctl.test:4000", "RETR " + f, "download 5", "done"}});
    EXPECT_EQ(d.run(r), want) << c.path;
  }
}

// A path that ends in a slash is listed: TYPE A replaces TYPE I, and no SIZE is sent, which is why
// the download size is -1. Both list_only and ";type=d" turn LIST into NLST, and a custom request
// takes the place of LIST.
TEST(FtpControl, Listings) {
  struct Case {
    const char *path;
    FileMethod method;
    bool list_only;
    const char *custom;
    // Doubles as the source of the script: below, every CWD in it adds a 250 reply.
    Log sends;
  } cases[] = {
      {"/", FileMethod::kMultiCwd, false, "", {"TYPE A", "EPSV", "connect ctl.test:4000", "LIST"}},
      {"/d/", FileMethod::kMultiCwd, false, "", {"CWD d", "TYPE A", "EPSV", "connect ctl.test:4000", "LIST"}},
      {"/d/", FileMethod::kNoCwd, false, "", {"TYPE A", "EPSV", "connect ctl.test:4000", "LIST d/"}},
      {"/d/", FileMethod::kMultiCwd, true, "", {"CWD d", "TYPE A", "EPSV", "connect ctl.test:4000", "NLST"}},
      {"/d/;type=d", FileMethod::kMultiCwd, false, "", {"CWD d", "TYPE A", "EPSV", "connect ctl.test:4000", "NLST"}},
      {"/", FileMethod::kMultiCwd, false, "MLSD", {"TYPE A", "EPSV", "connect ctl.test:4000", "MLSD"}},
  };
  for (const auto &c : cases) {
    Driver d;
    d.settings.method = c.method;
    d.settings.list_only = c.list_only;
    d.settings.custom_request = c.custom;
    d.path = c.path;
    std::deque<std::string> r(kLoginReplies);
    for (const auto &s : c.sends)
      if (s.rfind("CWD", 0) == 0) r.push_back("250 ok");
    r.insert(r.end(), {"200 type", "229 (|||4000|)", "150 list", "226 done"});
    EXPECT_EQ(d.run(r), cat({kLoginLog, c.sends, {"download -1", "done"}})) << c.path;
  }
}

// After a refused CWD the missing directory is made with MKD, and then CWD is tried again. A
// single CWD for the whole path cannot tell which level is missing, so that method falls back to
// walking level by level, which is why "CWD a" appears twice before MKD.
TEST(FtpControl, CreatingDirectoriesForAnUpload) {
  struct Case {
    const char *name;
    // 0 never sends MKD. With 1 a refused MKD is final; with 2 CWD is tried once more anyway, as
    // someone else may have made the directory in the meantime.
    int mode;
    FileMethod method;
    std::deque<std::string> walk_replies;
    Log log;  // through the walk; "" stands for the upload that follows
  } cases[] = {
      {"made", 1, FileMethod::kMultiCwd, {"550 no a", "257 made", "250 ok"}, {"CWD a", "MKD a", "CWD a", ""}},
      {"made meanwhile", 2, FileMethod::kMultiCwd, {"550 no a", "550 exists", "250 ok"},
       {"CWD a", "MKD a", "CWD a", ""}},
      {"MKD refused", 1, FileMethod::kMultiCwd, {"550 no a", "550 denied"}, {"CWD a", "MKD a", "failed 9"}},
      {"still not there", 2, FileMethod::kMultiCwd, {"550 no a", "550 denied", "550 no a"},
       {"CWD a", "MKD a", "CWD a", "failed 9"}},
      {"single CWD falls back to one level at a time", 2, FileMethod::kSingleCwd,
       {"550 no a", "550 no a", "257 made", "250 ok"}, {"CWD a", "CWD a", "MKD a", "CWD a", ""}},
      {"off", 0, FileMethod::kMultiCwd, {"550 no a"}, {"CWD a", "failed 9"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.upload = true;
    d.settings.create_dirs = c.mode;
    d.settings.method = c.method;
    d.path = "/a/up.bin";
    auto r = replies({kLoginReplies});
    r.insert(r.end(), c.walk_replies.begin(), c.walk_replies.end());
    // These are added for failing rows too. A "failed 9" does not close the connection, so they
    // are still fed, and the comparison shows that replies after a failure add nothing to the log.
    r.insert(r.end(), {"200 type", "229 (|||4000|)", "150 go", "226 stored"});
    Log want = cat({kLoginLog, c.log});
    // Swaps the empty marker for the log of a complete upload, which all the successful rows
    // share.
    if (want.back().empty()) {
      want.pop_back();
      want = cat({want, {"TYPE I", "EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "done"}});
    }
    EXPECT_EQ(d.run(r), want) << c.name;
  }
}

// A resumed upload continues with APPE and tells the sender to skip what the server already has.
// The refusal code matters: 553 gives 25, while 552 and 452 give 70, whether they come before the
// data or after it.
TEST(FtpControl, UploadsAndTheirRefusals) {
  struct Case {
    const char *name;
    bool append;
    // -1 means the offset has to be asked for: a SIZE answer of 300 gives "skip 300", and a
    // refused SIZE means starting from the beginning with STOR.
    int64_t resume;
    // The mode is sent only after the 226, once the file exists, and a refusal does not spoil the
    // finished upload.
    bool chmod;
    std::deque<std::string> after_type;
    Log log;
  } cases[] = {
      {"store", false, 0, false, {"229 (|||4000|)", "150 go", "226 ok"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "done"}},
      {"append", true, 0, false, {"229 (|||4000|)", "150 go", "226 ok"},
       {"EPSV", "connect ctl.test:4000", "APPE up.bin", "upload -1", "done"}},
      {"resume at the remote size", false, -1, false, {"213 300", "229 (|||4000|)", "150 go", "226 ok"},
       {"SIZE up.bin", "EPSV", "connect ctl.test:4000", "APPE up.bin", "upload -1 skip 300", "done"}},
      {"resume, nothing there yet", false, -1, false, {"550 none", "229 (|||4000|)", "150 go", "226 ok"},
       {"SIZE up.bin", "EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "done"}},
      {"file mode", false, 0, true, {"229 (|||4000|)", "150 go", "226 ok", "200 chmod"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "SITE CHMOD 640 up.bin", "done"}},
      {"file mode refused", false, 0, true, {"229 (|||4000|)", "150 go", "226 ok", "500 no SITE"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "SITE CHMOD 640 up.bin", "done"}},
      {"refused", false, 0, false, {"229 (|||4000|)", "553 not allowed"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "failed 25"}},
      {"no room", false, 0, false, {"229 (|||4000|)", "552 quota"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "failed 70"}},
      {"no room at the end", false, 0, false, {"229 (|||4000|)", "150 go", "452 disk full"},
       {"EPSV", "connect ctl.test:4000", "STOR up.bin", "upload -1", "failed 70"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.upload = true;
    d.settings.append = c.append;
    d.settings.resume_from = c.resume;
    d.settings.create_file_mode_set = c.chmod;
    // Octal, and sent as octal digits: "SITE CHMOD 640". It is filled in for every row, but only
    // create_file_mode_set makes it count.
    d.settings.create_file_mode = 0640;
    d.path = "/up.bin";
    auto r = replies({kLoginReplies, {"200 type"}});
    r.insert(r.end(), c.after_type.begin(), c.after_type.end());
    EXPECT_EQ(d.run(r), cat({kLoginLog, {"TYPE I"}, c.log})) << c.name;
  }
}

// For a file of 10 bytes, resuming at 3 sends REST 3 and expects 7. Range "2-5" starts at 2 and is
// limited to 5 - 2 + 1 = 4 bytes, and "-4" starts at 10 - 4 = 6. A suffix longer than the file
// gives all of it, and a start of 0 needs no REST.
TEST(FtpControl, ResumeAndRanges) {
  struct Case {
    int64_t resume;
    const char *range;
    // A resume offset works even without a size, but a suffix range cannot be turned into an
    // offset then and fails with 33.
    const char *size_reply;
    // Resuming at exactly the file size is finished without opening a data connection; one byte
    // more is "failed 36".
    Log log;  // after SIZE
  } cases[] = {
      {3, "", "213 10", {"EPSV", "connect ctl.test:4000", "REST 3", "RETR f.txt", "download 7", "done"}},
      {10, "", "213 10", {"done"}},
      {11, "", "213 10", {"failed 36"}},
      {3, "", "550 no SIZE here", {"EPSV", "connect ctl.test:4000", "REST 3", "RETR f.txt", "download -1", "done"}},
      {0, "2-5", "213 10", {"EPSV", "connect ctl.test:4000", "REST 2", "RETR f.txt", "download 4 limit 4", "done"}},
      {0, "0-3", "213 10", {"EPSV", "connect ctl.test:4000", "RETR f.txt", "download 4 limit 4", "done"}},
      {0, "4-", "213 10", {"EPSV", "connect ctl.test:4000", "REST 4", "RETR f.txt", "download 6", "done"}},
      {0, "-4", "213 10", {"EPSV", "connect ctl.test:4000", "REST 6", "RETR f.txt", "download 4", "done"}},
      {0, "-40", "213 10", {"EPSV", "connect ctl.test:4000", "RETR f.txt", "download 10", "done"}},
      {0, "-4", "502 no SIZE", {"failed 33"}},
      {0, "20-30", "213 10", {"failed 36"}},
      {0, "5-2", "213 10", {"failed 33"}},
      {0, "1-2,4-5", "213 10", {"failed 33"}},
  };
  for (const auto &c : cases) {
    Driver d;
    d.settings.resume_from = c.resume;
    d.settings.range = c.range;
    auto r = replies({kLoginReplies, {"200 type", c.size_reply, "229 (|||4000|)", "350 rest", "150 go", "226 ok"}});
    // Without a REST, the scripted "350" would answer RETR: leave it out.
    bool rest = std::find_if(c.log.begin(), c.log.end(), [](const std::string &s) { return s.rfind("REST", 0) == 0; }) !=
                c.log.end();
    // Index 7 is the "350": four login replies, then the ones for TYPE, SIZE and EPSV come before
    // it.
    if (!rest) r.erase(r.begin() + 7);
    EXPECT_EQ(d.run(r), cat({kLoginLog, {"TYPE I", "SIZE f.txt"}, c.log})) << c.resume << " " << c.range;
  }
}

// The range ends at byte 1 of a 10-byte file, so the client stops reading early and the server's
// 426 is a natural result. Without a range the same 426 means lost data and gives 18.
TEST(FtpControl, ARangeCutShortByUsEndsWell) {
  Driver d;
  d.settings.range = "0-1";
  auto r = replies({kLoginReplies, {"200 type", "213 10", "229 (|||4000|)", "150 go", "426 aborted"}});
  EXPECT_EQ(d.run(r).back(), "done");
  Driver whole;
  r = replies({kLoginReplies, {"200 type", "213 10", "229 (|||4000|)", "150 go", "426 aborted"}});
  EXPECT_EQ(whole.run(r).back(), "failed 18");
}

// EPSV falls back to PASV both when it is refused and when its connection fails; after PASV
// nothing is left to try. An unreadable 229 does not fall back but fails with 13, and an
// unreadable 227 gives 14. The last two numbers of a 227 form the port: 4 * 256 + 2 = 1026.
TEST(FtpControl, PassiveMode) {
  struct Case {
    const char *name;
    // With skip_ip the address in the 227 is ignored and the control host is used. An address of
    // 0,0,0,0 leads to the control host as well, even without the flag.
    bool epsv, skip_ip;
    int failing_connects;
    std::deque<std::string> replies;  // after SIZE
    Log log;
  } cases[] = {
      {"EPSV refused", true, true, 0, {"500 what", "227 Entering Passive Mode (192,0,2,7,4,2)", "150 go", "226 ok"},
       {"EPSV", "PASV", "connect ctl.test:1026", "RETR f.txt", "download 5", "done"}},
      {"PASV address used", false, false, 0, {"227 (192,0,2,7,4,2)", "150 go", "226 ok"},
       {"PASV", "connect 192.0.2.7:1026", "RETR f.txt", "download 5", "done"}},
      {"PASV address unknown to the server", false, false, 0, {"227 (0,0,0,0,4,2)", "150 go", "226 ok"},
       {"PASV", "connect ctl.test:1026", "RETR f.txt", "download 5", "done"}},
      {"EPSV connection fails", true, true, 1, {"229 (|||4000|)", "227 (192,0,2,7,4,2)", "150 go", "226 ok"},
       {"EPSV", "connect ctl.test:4000", "PASV", "connect ctl.test:1026", "RETR f.txt", "download 5", "done"}},
      {"PASV connection fails", false, true, 1, {"227 (192,0,2,7,4,2)"}, {"PASV", "connect ctl.test:1026", "failed 7"}},
      {"bad 229", true, true, 0, {"229 (|||x|)"}, {"EPSV", "failed 13"}},
      {"odd EPSV reply", true, true, 0, {"200 sure"}, {"EPSV", "failed 13"}},
      {"bad 227", false, true, 0, {"227 no numbers"}, {"PASV", "failed 14"}},
      {"PASV refused", true, true, 0, {"500 no", "500 no"}, {"EPSV", "PASV", "failed 13"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.use_epsv = c.epsv;
    d.settings.skip_pasv_ip = c.skip_ip;
    d.failing_connects = c.failing_connects;
    auto r = replies({kLoginReplies, {"200 type", "213 5"}});
    r.insert(r.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(d.run(r), cat({kLoginLog, {"TYPE I", "SIZE f.txt"}, c.log})) << c.name;
  }
}

// The local side listens before it announces its address, and "accept" comes only after RETR. PORT
// carries the port as two bytes, 19 * 256 + 136 = 5000. It has room for an IPv4 address only, so
// with IPv6 a refused or disabled EPRT ends in 30 and PORT is never sent.
TEST(FtpControl, ActiveMode) {
  struct Case {
    const char *name;
    bool eprt;
    const char *address;
    std::deque<std::string> replies;  // after SIZE
    Log log;
  } cases[] = {
      {"EPRT", true, "127.0.0.1", {"200 ok", "150 go", "226 ok"},
       {"listen", "EPRT |1|127.0.0.1|5000|", "RETR f.txt", "accept", "download 5", "done"}},
      {"EPRT refused", true, "127.0.0.1", {"500 no", "200 ok", "150 go", "226 ok"},
       {"listen", "EPRT |1|127.0.0.1|5000|", "PORT 127,0,0,1,19,136", "RETR f.txt", "accept", "download 5", "done"}},
      {"EPRT off", false, "127.0.0.1", {"200 ok", "150 go", "226 ok"},
       {"listen", "PORT 127,0,0,1,19,136", "RETR f.txt", "accept", "download 5", "done"}},
      {"PORT refused", false, "127.0.0.1", {"500 no"}, {"listen", "PORT 127,0,0,1,19,136", "failed 30"}},
      {"IPv6 and EPRT refused", true, "::1", {"500 no"}, {"listen", "EPRT |2|::1|5000|", "failed 30"}},
      {"IPv6 without EPRT", false, "::1", {}, {"listen", "failed 30"}},
  };
  for (auto &c : cases) {
    Driver d;
    // Setting a port is what selects active mode; the rows then expect "listen" where EPSV or PASV
    // would stand.
    d.settings.port = "-";
    d.settings.use_eprt = c.eprt;
    d.listen_on = c.address;
    auto r = replies({kLoginReplies, {"200 type", "213 5"}});
    r.insert(r.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(d.run(r), cat({kLoginLog, {"TYPE I", "SIZE f.txt"}, c.log})) << c.name;
  }
}

// Quote commands run after the login and before TYPE, pre-quote ones between the data connection
// and RETR, and post-quote ones after the 226. A leading star is removed before sending and lets
// that command fail; otherwise a failure gives 21 and the rest are not sent.
TEST(FtpControl, QuoteCommands) {
  struct Case {
    const char *name;
    std::vector<std::string> quote, pre, post;
    std::deque<std::string> replies;  // after the login, one per command
    // Some scripts end with the reply to TYPE, so their log stops at SIZE without a "done".
    Log log;
  } cases[] = {
      {"all three in their places", {"NOOP"}, {"STAT x"}, {"SITE IDLE 60"},
       {"200 noop", "200 type", "213 5", "229 (|||4000|)", "211 stat", "150 go", "226 ok", "200 idle"},
       {"NOOP", "TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "STAT x", "RETR f.txt", "download 5",
        "SITE IDLE 60", "done"}},
      {"a star lets one fail", {"*BOGUS", "NOOP"}, {}, {}, {"500 what", "200 noop", "200 type"},
       {"BOGUS", "NOOP", "TYPE I", "SIZE f.txt"}},
      {"a failing quote", {"BOGUS", "NOOP"}, {}, {}, {"500 what"}, {"BOGUS", "failed 21"}},
      {"a failing pre-quote", {}, {"BOGUS"}, {}, {"200 type", "213 5", "229 (|||4000|)", "550 no"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "BOGUS", "failed 21"}},
      {"a failing post-quote", {}, {}, {"DELE f.txt"},
       {"200 type", "213 5", "229 (|||4000|)", "150 go", "226 ok", "550 no"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "download 5", "DELE f.txt",
        "failed 21"}},
      {"a preliminary reply waits for the final one", {"SITE SLOW"}, {}, {}, {"150 working", "200 done", "200 type"},
       {"SITE SLOW", "TYPE I", "SIZE f.txt"}},
  };
  for (auto &c : cases) {
    Driver d;
    d.settings.quote = c.quote;
    d.settings.pre_quote = c.pre;
    d.settings.post_quote = c.post;
    auto r = replies({kLoginReplies});
    r.insert(r.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(d.run(r), cat({kLoginLog, c.log})) << c.name;
  }
}

// A refused SIZE alone is not a failure, since the server may not support it; RETR is still tried,
// and its 550 gives 78. Other codes keep their own meaning: a 450 to RETR gives 19, and a 426
// after the data gives 18.
TEST(FtpControl, DownloadFailures) {
  struct Case {
    const char *name;
    std::deque<std::string> replies;  // after the login
    Log log;
  } cases[] = {
      {"missing file", {"200 type", "550 none", "229 (|||4000|)", "550 No such file"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "failed 78"}},
      {"refused", {"200 type", "213 5", "229 (|||4000|)", "450 busy"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "failed 19"}},
      {"type refused", {"504 no binary"}, {"TYPE I", "failed 17"}},
      {"REST refused", {"200 type", "213 10", "229 (|||4000|)", "502 no REST"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "REST 3", "failed 31"}},
      {"cut off", {"200 type", "213 5", "229 (|||4000|)", "150 go", "426 lost"},
       {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "download 5", "failed 18"}},
  };
  for (auto &c : cases) {
    Driver d;
    // Only this row needs an offset, because REST is not sent for a download from the start.
    if (std::string(c.name) == "REST refused") d.settings.resume_from = 3;
    auto r = replies({kLoginReplies});
    r.insert(r.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(d.run(r), cat({kLoginLog, c.log})) << c.name;
  }
}

TEST(FtpControl, SizeLimitsAndTimes) {
  {
    Driver d;
    // SIZE says 5 against a limit of 4, so the transfer fails before any data connection is asked
    // for.
    d.settings.max_file_size = 4;
    EXPECT_EQ(d.run(replies({kLoginReplies, {"200 type", "213 5"}})),
              cat({kLoginLog, {"TYPE I", "SIZE f.txt", "failed 63"}}));
  }
  {
    // The size known only from the 150 reply.
    Driver d;
    // With SIZE refused, the limit can be checked only against the "(5 bytes)" of the 150. RETR
    // has been sent by then, but the transfer is not begun.
    d.settings.max_file_size = 4;
    EXPECT_EQ(d.run(replies({kLoginReplies, {"200 type", "502 no", "229 (|||4000|)", "150 go (5 bytes)"}})),
              cat({kLoginLog, {"TYPE I", "SIZE f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt", "failed 63"}}));
  }
  {
    Driver d;
    // MDTM times are in UTC: 20240102030405 is 2024-01-02 03:04:05, or 1704164645 seconds since
    // 1970.
    d.settings.file_time = true;
    EXPECT_EQ(d.run(replies({kLoginReplies, {"200 type", "213 20240102030405"}, kGetAfterType})),
              cat({kLoginLog, {"TYPE I", "MDTM f.txt", "time 1704164645", "SIZE f.txt", "EPSV",
                               "connect ctl.test:4000", "RETR f.txt", "download 5", "done"}}));
  }
  // The rows lie on both sides of the boundary. A file changed at exactly the given second counts
  // as not modified since, so kIfModifiedSince skips it and kIfUnmodifiedSince fetches it.
  struct Cond {
    TimeCondition cond;
    int64_t value;
    bool transfers;
  } conds[] = {
      {TimeCondition::kIfModifiedSince, 1704164644, true},
      {TimeCondition::kIfModifiedSince, 1704164645, false},
      {TimeCondition::kIfUnmodifiedSince, 1704164645, true},
      {TimeCondition::kIfUnmodifiedSince, 1704164644, false},
  };
  for (const auto &c : conds) {
    Driver d;
    d.settings.time_condition = c.cond;
    d.settings.time_value = c.value;
    // When the condition is unmet, the download replies are still fed after "done" and must leave
    // no trace in the log.
    Log got = d.run(replies({kLoginReplies, {"200 type", "213 20240102030405"}, kGetAfterType}));
    Log want = c.transfers ? cat({kLoginLog, {"TYPE I", "MDTM f.txt", "time 1704164645"},
                                  {kGetLog.begin() + 1, kGetLog.end()}})
                           : cat({kLoginLog, {"TYPE I", "MDTM f.txt", "time 1704164645", "unmet", "done"}});
    EXPECT_EQ(got, want) << static_cast<int>(c.cond) << " " << c.value;
  }
}

// Without a body no data connection is opened; the answers to MDTM and SIZE are turned into
// HTTP-style headers instead. MDTM is sent even though file_time is not set.
TEST(FtpControl, HeadReportsSizeAndTime) {
  Driver d;
  d.settings.no_body = true;
  EXPECT_EQ(d.run(replies({kLoginReplies, {"200 type", "213 20240102030405", "213 42"}})),
            cat({kLoginLog, {"TYPE I", "MDTM f.txt", "time 1704164645", "SIZE f.txt",
                             "header Last-Modified: Tue, 02 Jan 2024 03:04:05 GMT", "header Content-Length: 42",
                             "header Accept-ranges: bytes", "done"}}));
  Driver missing;
  missing.settings.no_body = true;
  // When both questions are refused nothing shows that the file exists, so the result is 78.
  EXPECT_EQ(missing.run(replies({kLoginReplies, {"200 type", "550 no", "550 no"}})),
            cat({kLoginLog, {"TYPE I", "MDTM f.txt", "SIZE f.txt", "failed 78"}}));
}

// PRET names the coming command before EPSV, so the server knows what the passive port is for. A
// refusal ends in 84 before EPSV is sent.
TEST(FtpControl, PretBeforeThePassiveCommand) {
  Driver d;
  d.settings.use_pret = true;
  EXPECT_EQ(d.run(replies({kLoginReplies, {"200 type", "213 5", "200 pret", "229 (|||4000|)", "150 go", "226 ok"}})),
            cat({kLoginLog, {"TYPE I", "SIZE f.txt", "PRET RETR f.txt", "EPSV", "connect ctl.test:4000", "RETR f.txt",
                             "download 5", "done"}}));
  Driver refused;
  refused.settings.use_pret = true;
  EXPECT_EQ(refused.run(replies({kLoginReplies, {"200 type", "213 5", "500 no"}})),
            cat({kLoginLog, {"TYPE I", "SIZE f.txt", "PRET RETR f.txt", "failed 84"}}));
}

// Several transfers on one control connection: the login, the type and the
// directory are kept; another directory is reached from the entry path.
TEST(FtpControl, LaterTransfersReuseTheSession) {
  Driver d;
  FtpSettings s;
  // Built by hand because run makes a new Control each time, and the kept session is what this
  // test is about.
  Control c(s, "ctl.test");
  std::deque<std::string> r = replies({kLoginReplies, {"250 ok"}, kGetReplies});
  Events ev;
  c.start_transfer(s, "/d/f.txt", ev);
  d.handle(c, ev);
  d.feed(c, r);
  // Asserted because the later steps make sense only if the login outlived the first transfer.
  ASSERT_TRUE(c.reusable());
  d.log.clear();

  ev.clear();
  c.start_transfer(s, "/d/f.txt", ev);
  d.handle(c, ev);
  // No replies for login, TYPE or CWD: an extra command here would use up the wrong reply and show
  // in the log. The changed port proves that each transfer opens its own data connection.
  r = {"213 5", "229 (|||4001|)", "150 go", "226 ok"};
  d.feed(c, r);
  EXPECT_EQ(d.log, (Log{"SIZE f.txt", "EPSV", "connect ctl.test:4001", "RETR f.txt", "download 5", "done"}));
  d.log.clear();

  // handle leaves its events in `ev`; without clearing, the SIZE from the previous transfer could
  // be logged again.
  ev.clear();
  c.start_transfer(s, "/e/g.txt", ev);
  d.handle(c, ev);
  // The first 250 answers "CWD /", the return to the entry path, and the second answers "CWD e".
  r = {"250 ok", "250 ok", "213 5", "229 (|||4002|)", "150 go", "226 ok"};
  d.feed(c, r);
  EXPECT_EQ(d.log, (Log{"CWD /", "CWD e", "SIZE g.txt", "EPSV", "connect ctl.test:4002", "RETR g.txt", "download 5",
                        "done"}));
  d.log.clear();

  ev.clear();
  // The close waits for the server's 221, so "QUIT" and "close" are logged in two steps.
  c.quit(ev);
  d.handle(c, ev);
  r = {"221 bye"};
  d.feed(c, r);
  EXPECT_EQ(d.log, (Log{"QUIT", "close"}));
}

TEST(FtpControl, ClosedConnectionsAndBadPaths) {
  {
    FtpSettings s;
    Control c(s, "h");
    Events ev;
    // Decoded, this path would hold a line break and thus a second command. It is refused at the
    // start, with the failure as the only event and nothing to send.
    c.start_transfer(s, "/f%0d%0aDELE%20x", ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 3);
  }
  {
    FtpSettings s;
    s.upload = true;
    Control c(s, "h");
    Events ev;
    // An upload needs a file name, and a path ending in a slash has none.
    c.start_transfer(s, "/dir/", ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 3);
  }
  {
    Driver d;
    Control c(d.settings, "ctl.test");
    Events ev;
    c.start_transfer(d.settings, "/f.txt", ev);
    // Ends while the answer to RETR is still awaited, so the connection is lost in the middle of a
    // transfer.
    std::deque<std::string> r = replies({kLoginReplies, {"200 type", "213 5", "229 (|||4000|)"}});
    d.feed(c, r);
    ev.clear();
    c.closed(ev);
    d.handle(c, ev);
    EXPECT_EQ(d.log.back(), "close");
    EXPECT_FALSE(c.reusable());
  }
  {
    // One transfer at a time; none on a closed connection.
    Driver d;
    Control c(d.settings, "ctl.test");
    Events ev;
    c.start_transfer(d.settings, "/f.txt", ev);
    c.start_transfer(d.settings, "/g.txt", ev);
    // The first start only waits for the greeting and adds no event, so the single entry is the
    // refusal of the second one.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 43);
    ev.clear();
    c.quit(ev);
    // Removes what quit produced, so that the count below sees only the refused start.
    ev.clear();
    c.start_transfer(d.settings, "/g.txt", ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 43);
  }
  {
    // An entry path with a bare CR is not used for a later CWD.
    Driver d;
    d.settings.no_body = true;
    d.path = "/";
    // The reader accepts the CR as part of the reply line, but the path is not reported: there is
    // no "entry" in the log. The login itself still succeeds.
    Log got = d.run({"220 hi", "331 pw", "230 ok", "257 \"/a\rDELE x\""});
    EXPECT_EQ(got, (Log{"USER anonymous", "PASS [redacted]", "PWD", "done"}));
  }
  {
    // A server that says 421 while idle is gone.
    Driver d;
    d.settings.no_body = true;
    d.path = "/";
    // The transfer is done after the login replies, so the 421 arrives with no command outstanding
    // and must still lead to a close.
    Log got = d.run(replies({kLoginReplies, {"421 timeout"}}));
    EXPECT_EQ(got.back(), "close");
  }
}

}  // namespace
