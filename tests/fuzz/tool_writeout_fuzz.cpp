// Fuzz target for the write-out template on a transfer that never ran, with
// a certificate chain. The first byte picks the result code. Files named by
// %output{} are redirected to one file in a private directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/tool_writeout.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

char work_dir[] = "/tmp/writeout_fuzz_XXXXXX";

void remove_work_dir() {
  std::string dir = work_dir;
  std::remove((dir + "/wo.out").c_str());
  rmdir(dir.c_str());
}

// Every %output{...} writes to "wo.out" in a private directory instead.
std::string tame_outputs(std::string text) {
  const std::string file = std::string(work_dir) + "/wo.out";
  const std::string directive = "%output{";
  for (size_t at = text.find(directive); at != std::string::npos;
       at = text.find(directive, at + 1)) {
    size_t name = at + directive.size();
    size_t end = text.find('}', name);
    if (end == std::string::npos) break;
    bool append = text.compare(name, 2, ">>") == 0;
    text.replace(name, end - name, append ? ">>" + file : file);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VorpEasy *handle = [] {
    if (!mkdtemp(work_dir)) std::abort();
    std::atexit(remove_work_dir);
    tool_stderr = std::fopen("/dev/null", "w");
    VorpEasy *h = vorp_easy_init();
    if (!h) std::abort();
    vorp_easy_setopt(h, VORPOPT_URL, "http://user:pw@example.invalid:8080/p/a?q=1#f");
    return h;
  }();
  static const std::vector<StringList> chain = {{"Subject:CN=a", "Cert:-----BEGIN-----\nAAA\n"},
                                                {"Issuer:CN=b"}};
  if (!size) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text = tame_outputs(text.substr(0, text.find('\0')));

  WriteOutTransfer xfer;
  xfer.handle = handle;
  xfer.url = (data[0] & 1) ? "http://user:pw@example.invalid:8080/p/a?q=1#f" : "%%bad url";
  xfer.filename = (data[0] & 2) ? "out.bin" : nullptr;
  xfer.error_buffer = (data[0] & 4) ? "boom" : nullptr;
  xfer.num_headers = 3;
  xfer.url_num = 1;
  xfer.certs = (data[0] & 8) ? &chain : nullptr;
  FILE *out = std::fopen("/dev/null", "w");
  if (!out) return 0;
  write_out_format(out, text.c_str(), xfer, data[0] >> 4);
  std::fclose(out);
  return 0;
}
