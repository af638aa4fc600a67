#pragma once

// The process-wide list of planned and running transfers. Transfer
// construction appends to it; the drivers and the final drain of operate
// finish and remove its members.

#include <cstdint>
#include <vector>

#include "core/tool_cfgable.h"
#include "io/tool_cb_prg.h"
#include "io/tool_output.h"
#include "support/tool_util.h"

struct VorpEasy;
struct VorpSlist;
struct ToolShare;

// What the header callback works with.
struct HeaderCallbackData {
  GlobalSettings *global = nullptr;
  ToolConfig *config = nullptr;
  StringList headers;  // kept for --show-headers until the output is named
  bool honor_cd_filename = false;
};

// One planned or running transfer.
struct PerTransfer {
  PerTransfer *next = nullptr;
  PerTransfer *prev = nullptr;
  ToolConfig *config = nullptr;  // borrowed: the section it came from
  VorpEasy *handle = nullptr;
  int32_t retry_remaining = 0;
  int32_t retry_delay_ms = 0;
  int32_t retry_sleep_ms = 0;
  int32_t num_retries = 0;
  ToolTimestamp start;        // the current attempt
  ToolTimestamp retry_start;  // creation; --retry-max-time counts from here
  char *url = nullptr;
  uint32_t url_num = 0;
  char *outfile = nullptr;  // null for standard output
  int32_t infd = 0;
  OutputStream outs;
  OutputStream heads;
  OutputStream etag_save;
  HeaderCallbackData hdrcbdata;
  ProgressBar progressbar{};
  bool progressbar_drawn = false;  // -# wrote something for this transfer
  int32_t num_headers = 0;
  int64_t start_at = 0;  // parallel retry: not before this second
  int64_t dltotal = 0, dlnow = 0, ultotal = 0, ulnow = 0;
  int64_t upload_size = 0;
  int64_t uploaded = 0;
  bool dl_total_counted = false;
  bool ul_total_counted = false;
  char *upload_file = nullptr;
  char *error_buffer = nullptr;
  bool infd_owned = false;
  bool no_progress = false;
  bool header_block_ended = false;
  bool added = false;
  bool abort = false;
  bool skip = false;
  void *certinfo = nullptr;  // not owned
  // Library string lists given to the handle; released with the transfer.
  std::vector<VorpSlist *> slists;
};

struct TransferList {
  PerTransfer *head = nullptr;
  PerTransfer *tail = nullptr;
  int64_t count = 0;      // records on the list now
  int64_t all_xfers = 0;  // records ever created in this run
};

extern TransferList transfers;

// Appends a new zero-filled record for `config`; null when memory runs out.
PerTransfer *add_transfer(ToolConfig *config);
// Unlinks and releases `per`; returns the record that followed it.
PerTransfer *remove_transfer(PerTransfer *per);

// Yields at most one new transfer from the current section on: *added when
// one was appended, *skipped when it is marked skip. 0 without *added means
// every section is used up.
int plan_next_transfer(GlobalSettings *global, ToolShare *share, bool *added, bool *skipped);

// Puts every setting of the section on the transfer's handle.
int config2setopts(ToolConfig *config, PerTransfer *per, VorpEasy *handle, ToolShare *share);

// The local name for -O, as a malloc'ed text in *filename.
int get_url_file_name(GlobalSettings *global, char **filename, const char *url);
// Appends the upload file's escaped base name to a URL whose path ends in
// "/" or is empty; *url (malloc'ed) is replaced in place.
int add_file_name_to_url(VorpEasy *handle, char **url, const char *filename);
// Whether a response body is to be expected.
bool output_expected(const char *url, const char *uploadfile);
// "-" and "." upload from standard input.
bool stdin_upload(const char *uploadfile);

// Opens the upload file and stamps the attempt's start; 0 or 26.
int begin_attempt(PerTransfer *per);
// Results that stop the whole run.
bool is_fatal_result(int result);

// The post-transfer step after an attempt that ended with `result`: returns
// the transfer's final code; with *retry set the caller runs the transfer
// again after *delay_ms and nothing was released.
int finish_transfer(GlobalSettings *global, PerTransfer *per, int result, bool *retry,
                    int64_t *delay_ms);
