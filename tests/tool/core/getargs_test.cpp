// Per-section preparation: JSON headers, when a password is asked for, what
// the answer becomes (typed on a real pseudo-terminal), and the default user
// agent.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/tool_msgs.h"

#include "core/tool_cfgable.h"
#include "core/tool_getargs.h"

namespace {

TEST(HeaderPresent, NameThenColonOrSemicolon) {
  const StringList headers = {"content-type: text/plain", "X-Empty;", "Acceptable: no"};
  EXPECT_TRUE(header_present(headers, "Content-Type"));
  EXPECT_TRUE(header_present(headers, "x-empty"));
  EXPECT_FALSE(header_present(headers, "Accept"));  // a longer name is another header
  EXPECT_FALSE(header_present(headers, "Content"));
  EXPECT_FALSE(header_present({}, "Accept"));
}

class GetArgs : public ::testing::Test {
 protected:
  void SetUp() override { config = config_alloc(&global); }
  void TearDown() override { config_free(config); }
  GlobalSettings global;
  ToolConfig *config = nullptr;
};

TEST_F(GetArgs, JsonAddsOnlyMissingHeaders) {
  config->json = true;
  config->header = {"content-type: text/x-mine"};
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(config->header, (StringList{"content-type: text/x-mine", "Accept: application/json"}));

  config->header.clear();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(config->header,
            (StringList{"Content-Type: application/json", "Accept: application/json"}));

  config->json = false;
  config->header.clear();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_TRUE(config->header.empty());
}

TEST_F(GetArgs, DefaultUserAgentOnlyWhenUnset) {
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user_agent, std::string("vorp/") + VORP_VERSION);
  config->user_agent = "";
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user_agent, "");
}

TEST_F(GetArgs, CredentialsThatNeverPrompt) {
  // Each of these already has a password, or is not a user name at all.
  for (const char *user : {"alice:", "alice:secret", ";auth=x", "alice;auth=x:pw"}) {
    SCOPED_TRACE(user);
    config->user = user;
    config->proxy_user = user;
    ASSERT_EQ(get_args(config, 0), 0);
    EXPECT_EQ(*config->user, user);
    EXPECT_EQ(*config->proxy_user, user);
  }
  // With a bearer token the host password is not asked for.
  config->user = "alice";
  config->oauth2_bearer = "token";
  config->proxy_user.reset();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user, "alice");
  OptString none;
  EXPECT_EQ(prompt_password("host", 0, true, &none), 0);
  EXPECT_FALSE(none.has_value());
}

// Runs `step` in a child whose controlling terminal is a new pseudo-terminal,
// types `answer` once the prompt (ending in ':') is shown, and returns what
// the terminal showed and what the child reported through a pipe.
template <typename Step>
void on_terminal(Step step, const std::string &answer, std::string *screen, std::string *report) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    close(pipefd[0]);
    tool_stderr = stderr;  // the terminal
    std::string out = step();
    if (write(pipefd[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipefd[1]);
  bool answered = false;
  for (;;) {
    pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) break;  // a hung prompt fails below
    char buf[512];
    ssize_t got = read(master, buf, sizeof(buf));
    if (got <= 0) break;  // the child closed the terminal
    screen->append(buf, static_cast<size_t>(got));
    if (!answered && screen->find("password for user") != std::string::npos &&
        screen->back() == ':') {
      std::string line = answer + "\n";
      ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[4096];
  ssize_t got;
  while ((got = read(pipefd[0], buf, sizeof(buf))) > 0)
    report->append(buf, static_cast<size_t>(got));
  close(pipefd[0]);
  close(master);
  EXPECT_TRUE(answered) << *screen;
}

TEST(PromptPassword, AnswerAppendedAndNotEchoed) {
  struct Case {
    const char *kind;
    size_t index;
    bool last;
    const char *credential;
    const char *answer;
    const char *prompt;
    const char *result;
  } cases[] = {
      {"host", 0, true, "alice", "s3cr3t", "Enter host password for user 'alice':", "alice:s3cr3t"},
      {"host", 0, false, "alice", "one",
       "Enter host password for user 'alice' on URL #1:", "alice:one"},
      {"proxy", 1, true, "pat", "", "Enter proxy password for user 'pat' on URL #2:", "pat:"},
      // login options are left out of the prompt but kept in the credential
      {"host", 0, true, "alice;auth=x", "pw",
       "Enter host password for user 'alice':", "alice;auth=x:pw"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.credential);
    std::string screen, report;
    on_terminal(
        [&c]() {
          OptString credential = c.credential;
          int rc = prompt_password(c.kind, c.index, c.last, &credential);
          return std::to_string(rc) + " " + *credential;
        },
        c.answer, &screen, &report);
    EXPECT_EQ(report, std::string("0 ") + c.result);
    EXPECT_EQ(screen, std::string(c.prompt) + "\r\n");  // the answer is not echoed
  }
}

TEST(PromptPassword, ProxyAskedEvenWithBearerToken) {
  std::string screen, report;
  on_terminal(
      []() {
        GlobalSettings global;
        ToolConfig *config = config_alloc(&global);
        config->user = "alice";
        config->oauth2_bearer = "tok";
        config->proxy_user = "pat";
        int rc = get_args(config, 0);
        std::string out = std::to_string(rc) + " " + *config->user + " " + *config->proxy_user;
        config_free(config);
        return out;
      },
      "pw", &screen, &report);
  EXPECT_EQ(report, "0 alice pat:pw");
  EXPECT_EQ(screen, "Enter proxy password for user 'pat':\r\n");
}

}  // namespace
