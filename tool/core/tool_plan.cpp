// Transfer construction: the next URL of the current section becomes one
// PerTransfer with its outputs, its handle and its settings.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_opts_http.h"
#include "core/tool_transfer.h"
#include "glob/tool_urlglob.h"
#include "io/tool_output.h"
#include "support/tool_msgs.h"
#include "support/tool_util.h"
#include "vorp/easy.h"
#include "vorp/escape.h"
#include "vorp/url.h"

namespace {

// Turns the settings of each section into transfers, one per call: plan_next_transfer asks
// plan_in_section for a transfer and moves to the next section when none is left. The position
// between calls is kept in the config: current_entry, the upload glob with its index and count,
// and the URL glob with its own. Each upload file is paired with each URL of the entry, the URL
// glob turning fastest. Within a call the URL is fetched first, name_output then picks the output
// file, an upload's file name and the query go onto the URL, and config2setopts receives the
// result.
bool warned_more_outputs = false;

// The copy is allocated with malloc, so its owner releases it with free; null means out of memory.
char *dup_text(const std::string &s) { return strndup(s.data(), s.size()); }

void clear_choices(getout *node) {
  node->output_set = node->url_set = node->upload_set = false;
  node->use_remote_name = node->no_upload = node->no_glob = false;
}

// Silent mode without show_error gives no stream at all, so glob_url is handed null for its
// messages.
FILE *glob_errors(GlobalSettings *global) {
  return (global->silent && !global->show_error) ? nullptr : tool_stderr;
}

// Certificate locations from the environment, when nothing was given.
int ca_from_environment(ToolConfig *config) {
  // A location given by the user or found by an earlier call ends the search here, so the
  // environment is consulted only while both settings are unset.
  if (!feature_ssl || config->cacert || config->capath) return VORP_OK;
  // With verification off the locations are not needed, unless a DoH server is set whose own
  // verification is still on: insecure plus doh_url without doh_insecure goes on to the lookup.
  if (config->insecure && !(config->doh_url && !config->doh_insecure)) return VORP_OK;
  // This variable wins alone. Without it, the two SSL_CERT variables below are independent and may
  // both take effect.
  if (const char *env = std::getenv("VORP_CA_BUNDLE")) {
    config->cacert = env;
    return VORP_OK;
  }
  if (const char *dir = std::getenv("SSL_CERT_DIR")) config->capath = dir;
  if (const char *file = std::getenv("SSL_CERT_FILE")) config->cacert = file;
  return VORP_OK;
}

// The prefix test ignores case and covers the 7 characters of "pkcs11:". A type that was set
// explicitly is left as it is.
void engine_for_pkcs11(const OptString &name, OptString *type) {
  if (name && !*type && !strncasecmp(name->c_str(), "pkcs11:", 7)) *type = "ENG";
}

// The etag read from `name`, or "" when it cannot be read.
std::string read_etag(GlobalSettings *global, const std::string &name) {
  FILE *file = std::fopen(name.c_str(), "rb");
  if (!file) {
    warnf(global, "Failed to open %s: %s", name.c_str(), std::strerror(errno));
    return "";
  }
  std::string line;
  int c;
  // One line: the etag is a single token.
  while ((c = std::fgetc(file)) != EOF && c != '\n' && c != '\r' && line.size() < 8192)
    line.push_back(static_cast<char>(c));
  std::fclose(file);
  return line;
}

bool file_exists(const char *name) {
  struct stat st;
  return stat(name, &st) == 0;
}

// The stream gets its own copy of the name. If strdup fails, filename is null and owns_filename
// stays off, so the flag never claims a name that is not there.
void set_named_output(OutputStream *out, FILE *stream, const char *name) {
  out->stream = stream;
  out->filename = strdup(name);
  out->owns_filename = out->filename != nullptr;
  out->regular_file = true;
  out->opened_by_tool = true;
}

// Step 14 and on, for a transfer that has its URL. `pass` collects the
// construction state of one call.
struct Pass {
  GlobalSettings *global;
  ToolConfig *config;
  PerTransfer *per;
  // Points at the flag of plan_next_transfer's caller; name_output raises it when the output file
  // already exists.
  bool *skipped;
};

// Chooses where the body goes. A template wins over the remote name, and "-" or no name at all
// leaves the standard output stream that the caller set beforehand. The steps after the choice
// work on the final path, so their order matters: glob filling, output directory, directory
// creation, existence check, resume.
int name_output(Pass &p) {
  GlobalSettings *global = p.global;
  ToolConfig *config = p.config;
  PerTransfer *per = p.per;
  getout *node = config->current_entry;

  if (config->output_template) per->outfile = dup_text(*config->output_template);
  if (node->use_remote_name && !per->outfile) {
    int rc = get_url_file_name(global, &per->outfile, per->url);
    if (rc) {
      errorf(global, "Failed to extract a filename from the URL to use for storage");
      return rc;
    }
  } else if (per->outfile && std::strcmp(per->outfile, "-")) {
    // The template is filled from the URL glob's current match, which is why the caller fetches
    // the URL before it calls this method.
    if (config->url_glob) {
      char *filled = nullptr;
      int rc = glob_match_url(&filled, per->outfile, config->url_glob);
      if (rc) {
        warnf(global, "bad output glob");
        return rc;
      }
      // An empty result could not be opened as a file. The text is freed here because per does not
      // own it yet.
      if (!*filled) {
        std::free(filled);
        warnf(global, "output glob produces empty string");
        return VORP_WRITE_ERROR;
      }
      std::free(per->outfile);
      per->outfile = filled;
    }
  } else {
    return VORP_OK;  // the body goes to standard output
  }

  if (config->output_dir && !config->output_dir->empty()) {
    // For example, output_dir "out" and outfile "a.txt" give "out/a.txt"; the checks below then
    // look at that path.
    std::string joined = *config->output_dir + "/" + per->outfile;
    char *name = dup_text(joined);
    if (!name) return VORP_WRITE_ERROR;
    std::free(per->outfile);
    per->outfile = name;
  }
  if (config->create_dirs) {
    int rc = create_dir_hierarchy(per->outfile, global);
    if (rc) return rc;
  }
  // Only flags are set. The transfer stays in the list and its setup goes on; the caller learns of
  // the skip through both per->skip and *skipped.
  if (config->skip_existing && file_exists(per->outfile)) {
    notef(global, "skips transfer, \"%s\" exists locally", per->outfile);
    per->skip = true;
    *p.skipped = true;
  }
  // Resumes from what is on disk: a 500-byte file gives continue_at 500, a missing one gives 0,
  // which is an ordinary download from the start.
  if (config->continue_at_auto) {
    struct stat st;
    config->continue_at = stat(per->outfile, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  if (config->continue_at) {
    // Append mode keeps the bytes already there, and initial_size records how many there were.
    // Without a resume offset no file is opened here and the stream stays null.
    FILE *file = std::fopen(per->outfile, "ab");
    if (!file) {
      errorf(global, "cannot open '%s'", per->outfile);
      return VORP_WRITE_ERROR;
    }
    per->outs.stream = file;
    per->outs.opened_by_tool = true;
    per->outs.initial_size = config->continue_at;
  } else {
    per->outs.stream = nullptr;
  }
  // Shares the pointer with per->outfile instead of copying it, so owns_filename is not set here;
  // setting it would give one allocation two owners.
  per->outs.filename = per->outfile;
  per->outs.regular_file = true;
  return VORP_OK;
}

// Rebuilds per->url with `query` added to whatever query it already has. The old URL is freed only
// after the new one is complete, so a failure leaves per->url valid.
int apply_query(Pass &p, const char *query) {
  VorpUrl *uh = vorp_url();
  if (!uh) return VORP_OUT_OF_MEMORY;
  VorpUrlCode uc = vorp_url_set(uh, VORP_UPART_URL, p.per->url, VORP_UF_GUESS_SCHEME);
  if (uc) {
    vorp_url_cleanup(uh);
    int rc = vorp_url_result(uc);
    errorf(p.global, "(%d) Could not parse the URL, failed to set query", rc);
    // The message has been printed with its code, and this flag marks the failure as reported.
    p.config->error_already_shown = true;
    return rc;
  }
  uc = vorp_url_set(uh, VORP_UPART_QUERY, query, VORP_UF_APPEND_QUERY);
  char *rebuilt = nullptr;
  if (!uc) uc = vorp_url_get(uh, VORP_UPART_URL, &rebuilt, 0);
  vorp_url_cleanup(uh);
  if (uc) return vorp_url_result(uc);
  // per->url is released with free, while the library's text goes back through vorp_url_free; the
  // copy keeps the two allocators apart.
  char *copy = strdup(rebuilt);
  vorp_url_free(rebuilt);
  if (!copy) return VORP_OUT_OF_MEMORY;
  std::free(p.per->url);
  p.per->url = copy;
  return VORP_OK;
}

// One pass over the current section. 0 with *added off: it is used up.
int plan_in_section(GlobalSettings *global, ToolConfig *config, ToolShare *share, bool *added,
                    bool *skipped) {
  // A section without a URL in its first entry is an error; later entries without one are only
  // warned about below.
  if (!config->url_list || !config->url_list->url) {
    helpf(tool_stderr, "(%d) no URL specified", VORP_FAILED_INIT);
    return VORP_FAILED_INIT;
  }
  int rc = ca_from_environment(config);
  if (rc) return rc;

  const bool orig_meter = global->progress_meter;
  const bool orig_tty = global->is_tty;

  if (config->post_fields && !config->get) {
    if (SetHTTPrequest(config, HTTPREQ_SIMPLEPOST, &config->http_request)) return VORP_FAILED_INIT;
  }
  // The data moves from body to query, and the pointer changes owner. Since post_fields is null
  // afterwards, neither of these two blocks runs again on later calls for this section, while
  // get_query keeps serving each of its transfers.
  if (config->post_fields && config->get && !config->get_query) {
    config->get_query = config->post_fields;
    config->post_fields = nullptr;
    if (SetHTTPrequest(config, config->no_body ? HTTPREQ_HEAD : HTTPREQ_GET, &config->http_request))
      return VORP_FAILED_INIT;
  }
  const char *query = config->get_query   ? config->get_query
                      : config->url_query ? config->url_query->c_str()
                                          : nullptr;

  // A null entry means the section has not been started. The upload count of 1 lets an entry
  // without an upload pass the index check once, as 0 < 1.
  if (!config->current_entry) {
    config->current_entry = config->url_list;
    config->upload_glob_count = 1;
  }
  if (feature_ssl) {
    engine_for_pkcs11(config->cert, &config->cert_type);
    engine_for_pkcs11(config->key, &config->key_type);
    engine_for_pkcs11(config->proxy_cert, &config->proxy_cert_type);
    engine_for_pkcs11(config->proxy_key, &config->proxy_key_type);
  }

  getout *node = config->current_entry;
  FILE *errors = glob_errors(global);
  while (node) {
    if (!node->url) {
      clear_choices(node);
      config->upload_glob_index = 0;
      // The flag belongs to the whole run, not to the section, so the warning appears once however
      // many entries lack a URL.
      if (!warned_more_outputs) {
        warned_more_outputs = true;
        warnf(global, "Got more output options than URLs");
      }
      node = node->next;
      continue;
    }
    // Set again on each call, because plan_next_transfer clears the template after each one.
    if (node->outfile) config->output_template = *node->outfile;
    if (!config->globoff && node->infile && !config->upload_glob) {
      rc =
          glob_url(&config->upload_glob, node->infile->c_str(), &config->upload_glob_count, errors);
      if (rc) return rc;
    }
    // The name is kept while the URL glob runs through its values, so a new one is fetched only
    // after the end of this function has reset it.
    if (!config->upload_name && (node->infile || config->upload_glob_index > 0)) {
      if (config->upload_glob) {
        char *name = nullptr;
        rc = glob_next_url(&name, config->upload_glob);
        if (rc == VORP_OUT_OF_MEMORY) errorf(global, "out of memory");
        if (rc) return rc;
        if (name) config->upload_name = name;
        std::free(name);
      } else if (config->upload_glob_index == 0) {
        // Moving the name out of the entry makes a plain upload file count once; the index guard
        // stops a second take.
        config->upload_name = std::move(node->infile);
        node->infile.reset();
      }
    }
    // A count of 0 means the entry's URL is not expanded yet. With globbing off the count is 1 and
    // url_glob stays null, which later selects the plain copy of the URL.
    if (!config->url_glob_count) {
      if (config->globoff || node->no_glob) {
        config->url_glob_count = 1;
      } else {
        rc = glob_url(&config->url_glob, node->url->c_str(), &config->url_glob_count, errors);
        if (rc) return rc;
      }
    }
    // Upload files {a,b} with URLs [1-3] give six transfers: a with 1, 2, 3, then b with 1, 2, 3.
    // After that the index is 2, equal to the count, and the entry is cleared.
    if (config->upload_glob_index < config->upload_glob_count) break;

    // This entry is used up.
    clear_choices(node);
    glob_cleanup(&config->url_glob);
    config->output_template.reset();
    config->upload_name.reset();
    glob_cleanup(&config->upload_glob);
    config->url_glob_count = 0;
    config->upload_glob_index = 0;
    config->upload_glob_count = 1;
    node = node->next;
  }
  config->current_entry = node;
  if (!node) return VORP_OK;

  if (config->etag_compare) {
    std::string etag = read_etag(global, *config->etag_compare);
    // An unreadable or empty etag file still sends the header, with a pair of quotes as its value.
    config->header.push_back("If-None-Match: " + (etag.empty() ? std::string("\"\"") : etag));
  }

  FILE *etag_file = nullptr;
  if (config->etag_save) {
    const std::string &name = *config->etag_save;
    if (config->create_dirs) {
      rc = create_dir_hierarchy(name.c_str(), global);
      if (rc) return rc;
    }
    // "-" opens no file; the stream becomes standard output once the transfer exists.
    if (name != "-") {
      etag_file = std::fopen(name.c_str(), "ab");
      if (!etag_file) {
        warnf(global, "Failed creating file for saving etags: \"%s\". Skip this transfer",
              name.c_str());
        config->current_entry = nullptr;
        return VORP_OK;
      }
    }
  }

  VorpEasy *handle = vorp_easy_init();
  PerTransfer *per = handle ? add_transfer(config) : nullptr;
  if (!per) {
    // No transfer owns the handle or the etag file yet, so both are released by hand. Once they
    // are stored in per, the later error returns leave them to it.
    if (handle) vorp_easy_cleanup(handle);
    if (etag_file) std::fclose(etag_file);
    return VORP_OUT_OF_MEMORY;
  }
  per->handle = handle;
  if (etag_file)
    set_named_output(&per->etag_save, etag_file, config->etag_save->c_str());
  else if (config->etag_save)
    per->etag_save.stream = stdout;

  if (config->upload_name) {
    per->upload_file = dup_text(*config->upload_name);
    if (!per->upload_file) return VORP_OUT_OF_MEMORY;
    if (SetHTTPrequest(config, HTTPREQ_PUT, &config->http_request)) return VORP_FAILED_INIT;
  }
  *added = true;

  per->url_num = node->num;
  per->heads.stream = stdout;
  if (config->dump_header) {
    const std::string &name = *config->dump_header;
    // "%" sends the headers to the error stream and "-" leaves them on standard output; other
    // names are files.
    if (name == "%") {
      per->heads.stream = tool_stderr;
    } else if (name != "-") {
      if (config->create_dirs) {
        rc = create_dir_hierarchy(name.c_str(), global);
        if (rc) return rc;
      }
      // Consecutive transfers of one section share the file.
      if (!per->prev || per->prev->config != config) {
        if (FILE *trunc = std::fopen(name.c_str(), "wb")) std::fclose(trunc);
      }
      // Append mode in each transfer means that the truncation above is the one place where old
      // content is dropped.
      FILE *file = std::fopen(name.c_str(), "ab");
      if (!file) {
        errorf(global, "Failed to open %s", name.c_str());
        return VORP_WRITE_ERROR;
      }
      set_named_output(&per->heads, file, name.c_str());
    }
  }
  per->infd = 0;
  per->outs.stream = stdout;

  if (config->url_glob) {
    rc = glob_next_url(&per->url, config->url_glob);
    // A glob that reports success but yields no URL is treated as out of memory, so per->url is
    // not null past this block.
    if (!rc && !per->url) rc = VORP_OUT_OF_MEMORY;
  } else {
    per->url = dup_text(*node->url);
    if (!per->url) rc = VORP_OUT_OF_MEMORY;
  }
  if (rc) return rc;

  Pass pass{global, config, per, skipped};
  rc = name_output(pass);
  if (rc) return rc;

  if (per->upload_file) {
    if (stdin_upload(per->upload_file)) {
      // x & (x - 1) clears the lowest set bit, so it is nonzero when more than one method is
      // allowed: 3 & 2 is 2, but 2 & 1 is 0. Negotiating a method can require sending the body
      // again, and piped input cannot be rewound.
      if (config->proxy_anyauth || (config->auth_methods & (config->auth_methods - 1)))
        warnf(global,
              "Using --anyauth or --proxy-anyauth with upload from stdin involves a big risk of "
              "it not working. Use a temporary file or a fixed auth type instead");
      // Of the two standard input names, only "." asks for non-blocking reads.
      if (!std::strcmp(per->upload_file, ".") && vorpx_nonblock(STDIN_FILENO, true))
        warnf(global, "fcntl failed on fd=%d: %s", STDIN_FILENO, std::strerror(errno));
    } else {
      // Has to run before apply_query: add_file_name_to_url leaves a URL with a query alone, so a
      // query added first would keep the file name off.
      rc = add_file_name_to_url(handle, &per->url, per->upload_file);
      if (rc) return rc;
    }
    // Replaces the offset that name_output took from the output file's size, which says nothing
    // about how much was uploaded.
    if (config->continue_at_auto) config->continue_at = -1;
  }

  // A body shown on the terminal would be mixed up with the meter, so the meter is turned off for
  // it.
  if (output_expected(per->url, per->upload_file) && per->outs.stream &&
      isatty(fileno(per->outs.stream))) {
    global->progress_meter = false;
    global->is_tty = true;
    per->no_progress = true;
  } else {
    global->progress_meter = orig_meter;
    global->is_tty = orig_tty;
    if (!orig_meter) per->no_progress = true;
  }

  if (query) {
    rc = apply_query(pass, query);
    if (rc) return rc;
  }

  if (per->outfile && !std::strcmp(per->outfile, "-")) config->stdout_explicit = true;
  per->hdrcbdata.honor_cd_filename = config->remote_header_name && node->use_remote_name;
  per->hdrcbdata.config = config;
  per->hdrcbdata.global = global;

  // Comes after the URL, upload file, resume offset and progress settings are final, because it
  // reads them all.
  rc = config2setopts(config, per, handle, share);
  if (rc) return rc;

  per->retry_remaining = config->retry;
  // The setting is in seconds: 3 becomes 3000 ms, and 0 falls back to 1000 ms.
  per->retry_delay_ms = config->retry_delay ? config->retry_delay * 1000 : 1000;
  per->retry_sleep_ms = per->retry_delay_ms;
  per->retry_start = vorpx_now();

  // Advances the position for the next call. With three URLs the index goes 0, 1, 2; the third
  // call clears the URL glob, so that it is expanded afresh, and steps to the next upload file.
  if (config->url_glob && config->url_glob_index + 1 < config->url_glob_count) {
    config->url_glob_index++;
  } else {
    config->url_glob_index = 0;
    config->url_glob_count = 0;
    glob_cleanup(&config->url_glob);
    config->upload_glob_index++;
    config->upload_name.reset();
  }
  return VORP_OK;
}

}  // namespace

// A return of 0 with *added off means that all sections are used up. On an error the section is
// cleaned up but stays current.
int plan_next_transfer(GlobalSettings *global, ToolShare *share, bool *added, bool *skipped) {
  *added = false;
  *skipped = false;
  while (ToolConfig *config = global->current_config) {
    int rc = plan_in_section(global, config, share, added, skipped);
    config->output_template.reset();
    if (rc) {
      single_transfer_cleanup(config);
      return rc;
    }
    if (*added) return VORP_OK;
    single_transfer_cleanup(config);
    global->current_config = config->next;
  }
  return VORP_OK;
}

// Takes the last path segment as a newly allocated name: "/a/b.txt" gives "b.txt", "/a/dir/" gives
// "dir", and "/" falls back to the fixed name. *filename is null on failure.
int get_url_file_name(GlobalSettings *global, char **filename, const char *url) {
  *filename = nullptr;
  VorpUrl *uh = vorp_url();
  if (!uh) return VORP_OUT_OF_MEMORY;
  VorpUrlCode uc = vorp_url_set(uh, VORP_UPART_URL, url, VORP_UF_GUESS_SCHEME);
  std::string path;
  if (!uc) uc = vorp_url_get(uh, VORP_UPART_PATH, &path, 0);
  vorp_url_cleanup(uh);
  if (uc) return vorp_url_result(uc);

  size_t slash = path.rfind('/');
  size_t tail = slash == std::string::npos ? 0 : slash + 1;
  // One trailing separator is dropped so that the segment before it can serve as the name. If the
  // part after the last slash contains a backslash, the backslash is the separator to drop:
  // "/a\b\" becomes "/a\b" and then gives "b".
  bool backslash_in_tail = path.find('\\', tail) != std::string::npos;
  if (!path.empty() && path.back() == (backslash_in_tail ? '\\' : '/')) path.pop_back();

  std::string name;
  slash = path.rfind('/');
  size_t back = path.rfind('\\');
  // Whichever separator comes last decides, so the name contains neither of them.
  if (back != std::string::npos && (slash == std::string::npos || back > slash))
    name = path.substr(back + 1);
  else if (slash != std::string::npos)
    name = path.substr(slash + 1);
  if (slash == std::string::npos && back == std::string::npos) {
    name = "vorp_response";
    warnf(global, "No remote file name, uses \"%s\"", name.c_str());
  }
  *filename = dup_text(name);
  return *filename ? VORP_OK : VORP_OUT_OF_MEMORY;
}

namespace {

// A mail URL's path is no place for a file: SMTP's names the client in
// EHLO, IMAP's the mailbox (and POP3's a message).
bool path_names_no_file(const std::string &scheme) {
  static const char *const kSchemes[] = {"smtp", "smtps", "imap", "imaps", "pop3", "pop3s"};
  for (const char *s : kSchemes)
    if (!strcasecmp(scheme.c_str(), s)) return true;
  return false;
}

}  // namespace

int add_file_name_to_url(VorpEasy *handle, char **url, const char *filename) {
  (void)handle;
  VorpUrl *uh = vorp_url();
  if (!uh) return VORP_OUT_OF_MEMORY;
  VorpUrlCode uc =
      vorp_url_set(uh, VORP_UPART_URL, *url, VORP_UF_GUESS_SCHEME | VORP_UF_ANY_SCHEME);
  if (uc) {
    vorp_url_cleanup(uh);
    return vorp_url_result(uc);
  }
  std::string query, scheme;
  int rc = VORP_OK;
  vorp_url_get(uh, VORP_UPART_SCHEME, &scheme, 0);
  if (!path_names_no_file(scheme) &&
      vorp_url_get(uh, VORP_UPART_QUERY, &query, 0) == VORP_URL_MISSING) {
    std::string path;
    vorp_url_get(uh, VORP_UPART_PATH, &path, 0);
    if (path.empty() || path.back() == '/') {
      const char *base = std::strrchr(filename, '/');
      base = base ? base + 1 : filename;
      if (const char *b = std::strrchr(base, '\\')) base = b + 1;
      // Escaping keeps characters such as '?' or '#' in a file name from being read as URL syntax.
      std::string newpath = (path.empty() ? std::string("/") : path).append(vorp_escape(base));
      char *rebuilt = nullptr;
      if (vorp_url_set(uh, VORP_UPART_PATH, newpath.c_str(), 0) ||
          vorp_url_get(uh, VORP_UPART_URL, &rebuilt, VORP_UF_DEFAULT_SCHEME)) {
        rc = VORP_URL_MALFORMAT;
      } else {
        char *copy = strdup(rebuilt);
        if (copy) {
          std::free(*url);
          *url = copy;
        } else {
          rc = VORP_OUT_OF_MEMORY;
        }
      }
      vorp_url_free(rebuilt);
    }
  }
  vorp_url_cleanup(uh);
  return rc;
}

// An upload is expected to return a body only over HTTP or HTTPS. The test is on the URL's text,
// so an upload URL without a scheme counts as no output.
bool output_expected(const char *url, const char *uploadfile) {
  if (!uploadfile) return true;
  return !strncasecmp(url, "http://", 7) || !strncasecmp(url, "https://", 8);
}

bool stdin_upload(const char *uploadfile) {
  return !std::strcmp(uploadfile, "-") || !std::strcmp(uploadfile, ".");
}
