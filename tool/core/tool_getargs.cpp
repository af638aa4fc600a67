// Per-section preparation: what the options left open before any transfer
// of the section is built.
#include "core/tool_getargs.h"

#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

constexpr size_t kPromptSize = 256;
constexpr size_t kPasswordSize = 2048;
// Upper limit for "user:password"; exceeding it makes prompt_password report out of memory.
constexpr size_t kCredentialMax = 102400;

// The typed password should not linger in freed memory.
void wipe(char *buffer, size_t size) {
  // Through a volatile pointer the compiler may not drop the stores, even though the buffer is not
  // read again.
  volatile char *p = buffer;
  while (size--) *p++ = 0;
}

}  // namespace

bool header_present(const StringList &headers, const char *name) {
  size_t len = std::strlen(name);
  for (const std::string &header : headers) {
    // The character after the name decides: "Accept-Encoding: gzip" does not count as "Accept".
    // The size test guarantees that this character exists.
    if (header.size() > len && !strncasecmp(header.c_str(), name, len) &&
        (header[len] == ':' || header[len] == ';'))
      return true;
  }
  return false;
}

char *getpass_r(const char *prompt, char *buffer, size_t size) {
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  bool opened = fd != -1;
  if (!opened) fd = STDIN_FILENO;

  termios saved;
  // Fails when the input is no terminal, a pipe for example; the echo settings are then left
  // alone.
  bool have_saved = tcgetattr(fd, &saved) == 0;
  if (have_saved) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSANOW, &quiet);
  }
  std::fputs(prompt, tool_stderr);
  std::fflush(tool_stderr);

  // A terminal in line mode hands over one line per read. End of input or an error yields an empty
  // password.
  ssize_t got = size ? read(fd, buffer, size) : 0;
  if (got > 0)
    buffer[got - 1] = '\0';  // the line feed
  else if (size)
    buffer[0] = '\0';

  // The user's own Enter was not echoed, so the line is ended here.
  std::fputs("\n", tool_stderr);
  std::fflush(tool_stderr);
  // TCSAFLUSH also discards typed input that has not been read.
  if (have_saved) tcsetattr(fd, TCSAFLUSH, &saved);
  if (opened) close(fd);
  return buffer;
}

int prompt_password(const char *kind, size_t index, bool last, OptString *credential) {
  if (!credential->has_value()) return VORP_OK;
  const std::string &full = **credential;
  // A colon counts even with nothing after it: "bob:" is an empty password and is not asked about.
  if (full.find(':') != std::string::npos || (!full.empty() && full[0] == ';')) return VORP_OK;

  // The login options after ';' are not shown.
  std::string user = full.substr(0, full.find(';'));
  char prompt[kPromptSize];
  // The number appears only when there are several sections; index 1 is shown as #2.
  if (index == 0 && last)
    std::snprintf(prompt, sizeof(prompt), "Enter %s password for user '%s':", kind, user.c_str());
  else
    std::snprintf(prompt, sizeof(prompt), "Enter %s password for user '%s' on URL #%zu:", kind,
                  user.c_str(), index + 1);

  char password[kPasswordSize] = {};
  getpass_r(prompt, password, sizeof(password));

  DynBuffer joined(kCredentialMax);
  // The full text is used, not the shortened user, so login options stay: "bob;x" becomes
  // "bob;x:secret".
  int rc = vorpx_dyn_addf(&joined, "%s:%s", full.c_str(), password);
  wipe(password, sizeof(password));
  if (rc) return VORP_OUT_OF_MEMORY;
  // Replaces the string that full refers to; full must not be used after this.
  credential->emplace(vorpx_dyn_ptr(&joined), vorpx_dyn_len(&joined));
  wipe(joined.data, joined.allocated);
  return VORP_OK;
}

// Runs for every section before the first transfer, so all questions come up front. Headers and a
// user agent set by the user take precedence over the defaults.
int get_args(ToolConfig *config, size_t index) {
  bool last = !config->next;
  if (config->json) {
    if (!header_present(config->header, "Content-Type"))
      config->header.emplace_back("Content-Type: application/json");
    if (!header_present(config->header, "Accept"))
      config->header.emplace_back("Accept: application/json");
  }

  // A bearer token takes the place of the host password, so none is asked for.
  if (config->user && !config->oauth2_bearer && prompt_password("host", index, last, &config->user))
    return VORP_OUT_OF_MEMORY;
  if (config->proxy_user && prompt_password("proxy", index, last, &config->proxy_user))
    return VORP_OUT_OF_MEMORY;

  if (!config->user_agent) config->user_agent.emplace("vorp/" VORP_VERSION);
  return VORP_OK;
}
