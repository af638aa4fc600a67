// Option setup: the settings of one section put on one transfer's handle,
// from the general ones to the HTTP group. The later groups continue in
// config2setopts_groups.
#include <cstring>

#include "cmdline/tool_formparse.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_opts_http.h"
#include "core/tool_callbacks.h"
#include "core/tool_setopt.h"
#include "core/tool_setopt_values.h"
#include "core/tool_share.h"
#include "core/tool_transfer.h"
#include "io/tool_cb_prg.h"
#include "io/tool_cb_wrt.h"
#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"
#include "vorp/mime.h"
#include "vorp/slist.h"
#include "vorp/url.h"

namespace {

// Serial transfers share one error text buffer.
char global_errorbuffer[VORP_ERROR_SIZE];

// Puts one section's settings on one transfer's handle. config2setopts finds the URL's scheme and
// refuses bad header values before it sets anything, then sets the general options, callbacks,
// proxy, request body and headers, runs http_group for HTTP and HTTPS URLs, and ends in
// config2setopts_groups. The I/O callbacks receive the transfer as their data, so per must stay in
// place while the handle is in use. String lists are kept in per->slists, and the form is kept in
// the config.
constexpr long kMaxReceiveBuffer = 102400;
// Upper bound for the joined cookie text; cookie_text fails the setup when the cookies given would
// exceed it.
constexpr size_t kMaxCookieLine = 8200;

// .netrc use passed to the library.

// The interned token of the URL's scheme, or "?" when it does not parse.
int url_scheme(const char *url, const char **scheme) {
  VorpUrl *uh = vorp_url();
  if (!uh) return VORP_OUT_OF_MEMORY;
  *scheme = "?";
  // A URL that does not parse is no error at this point: the scheme stays "?", which matches no
  // token, so the HTTP group is skipped.
  if (!vorp_url_set(uh, VORP_UPART_URL, url, VORP_UF_GUESS_SCHEME | VORP_UF_ANY_SCHEME)) {
    char *text = nullptr;
    if (!vorp_url_get(uh, VORP_UPART_SCHEME, &text, VORP_UF_DEFAULT_SCHEME) && text) {
      // The token is the shared copy of the scheme name, not `text`, so it remains valid after
      // `text` is freed below.
      const char *token = proto_token(text);
      if (token) *scheme = token;
    }
    vorp_url_free(text);
  }
  vorp_url_cleanup(uh);
  return VORP_OK;
}

// Compares pointers, not text, which works because url_scheme hands out interned tokens. A null
// token matches nothing.
bool scheme_is(const char *scheme, const char *token) { return token && scheme == token; }

// Sets the body for form and data requests; other request kinds need none here. Either body is
// refused together with a resume offset, including the -1 that an automatic resume of an upload
// leaves in continue_at.
int request_body(ToolConfig *config, VorpEasy *handle) {
  switch (config->http_request) {
    case HTTPREQ_MIMEPOST: {
      // Each transfer builds its own form, so the one from the section's previous transfer is
      // released first. The pointer is cleared at once because the error returns below would
      // otherwise leave it pointing at freed memory.
      if (config->form_mime && config->form_mime_free) config->form_mime_free(config->form_mime);
      config->form_mime = nullptr;
      if (config->continue_at) {
        errorf(config->global, "cannot mix --continue-at with --form");
        return VORP_FAILED_INIT;
      }
      // Like -T and -d @: a file that cannot be read stops the transfer
      // before it starts, saying which and why.
      int err = 0;
      if (const FormNode *bad = form_unreadable_file(config->form_root, &err)) {
        errorf(config->global, "cannot read the form file %s: %s", bad->data.c_str(),
               std::strerror(err));
        config->error_already_shown = true;
        return VORP_READ_ERROR;
      }
      VorpMime *mime = nullptr;
      int rc = tool2vorpmime(config->form_root, &mime);
      if (rc) return rc;
      config->form_mime = mime;
      // The form is held with its release function, which takes a void pointer, so code that frees
      // it need not know the type.
      config->form_mime_free = [](void *m) { vorp_mime_free(static_cast<VorpMime *>(m)); };
      vorp_easy_setopt(handle, VORPOPT_MIME_POST, mime);
      return VORP_OK;
    }
    case HTTPREQ_SIMPLEPOST: {
      if (config->continue_at) {
        errorf(config->global, "cannot mix --continue-at with --data");
        return VORP_FAILED_INIT;
      }
      // The size goes first so that the library copies a body with NUL
      // bytes whole.
      const char *body = vorpx_dyn_ptr(&config->post_data);
      vorp_easy_setopt(handle, VORPOPT_POST_FIELD_SIZE,
                       static_cast<long long>(vorpx_dyn_len(&config->post_data)));
      // The buffer's pointer can be null when there is no data; the option is given a string in
      // that case too.
      vorp_easy_setopt(handle, VORPOPT_POST_FIELDS, body ? body : "");
      return VORP_OK;
    }
    default: return VORP_OK;
  }
}

// Joins the cookies with semicolons, so "a=1" and "b=2" become "a=1;b=2". The option is set only
// when all of them fit; otherwise the error travels up and ends the setup.
int cookie_text(ToolConfig *config, VorpEasy *handle) {
  DynBuffer buf(kMaxCookieLine);
  bool first = true;
  for (const std::string &c : config->cookie) {
    int rc = first ? vorpx_dyn_add(&buf, c.c_str()) : vorpx_dyn_addf(&buf, ";%s", c.c_str());
    if (rc) {
      warnf(config->global, "skipped provided cookie, the cookie header would go over %u bytes",
            static_cast<unsigned>(kMaxCookieLine));
      return rc;
    }
    first = false;
  }
  vorp_easy_setopt(handle, VORPOPT_COOKIE, vorpx_dyn_ptr(&buf));
  return VORP_OK;
}

// Runs only for http and https URLs. Most answers from the library are ignored here; the signing
// option, an out-of-memory header list and the cookie text are the ones that stop the transfer.
int http_group(ToolConfig *config, PerTransfer *per, VorpEasy *handle) {
  vorp_easy_setopt(handle, VORPOPT_FOLLOW_LOCATION, config->location);
  vorp_easy_setopt(handle, VORPOPT_UNRESTRICTED_AUTH, config->location_trusted);
  // A signing setting the library refuses must not let the request go out unsigned.
  if (int rc = setopt_str(handle, VORPOPT_AWS_SIGV4, config->aws_sigv4); rc != VORP_OK) return rc;
  vorp_easy_setopt(handle, VORPOPT_AUTO_REFERER, config->auto_referer);
  if (!config->proxy_header.empty()) {
    int rc = setopt_list(per, VORPOPT_PROXY_HEADERS, config->proxy_header);
    if (rc == VORP_OUT_OF_MEMORY) return rc;
    // Keeps the proxy's headers apart from the server's, so neither side is sent the list meant
    // for the other.
    vorp_easy_setopt(handle, VORPOPT_HEADER_SEPARATE, true);
  }
  vorp_easy_setopt(handle, VORPOPT_MAX_REDIRS, static_cast<long>(config->max_redirs));
  // A version of 0 means none was chosen, and the library's own default stays.
  if (config->http_version)
    vorp_easy_setopt(handle, VORPOPT_HTTP_VERSION, library_http_version(config->http_version));
  // Each flag contributes one bit: post301 with post303 sets two of the three, and no flag gives
  // 0. The mask is passed even when it is 0.
  long postredir = (config->post301 ? long{VORP_REDIR_POST_301} : 0L) |
                   (config->post302 ? long{VORP_REDIR_POST_302} : 0L) |
                   (config->post303 ? long{VORP_REDIR_POST_303} : 0L);
  vorp_easy_setopt(handle, VORPOPT_POST_REDIR, postredir);
  if (config->compressed) vorp_easy_setopt(handle, VORPOPT_ACCEPT_ENCODING, "");
  if (config->tr_encoding) vorp_easy_setopt(handle, VORPOPT_TRANSFER_ENCODING, true);
  vorp_easy_setopt(handle, VORPOPT_HTTP09_ALLOWED, config->http0_9);
  if (config->alt_svc) setopt_str(handle, VORPOPT_ALTSVC, config->alt_svc);
  if (config->hsts) setopt_str(handle, VORPOPT_HSTS, config->hsts);
  // Zero or a negative value leaves the library's own waiting time.
  if (config->expect100_timeout > 0)
    vorp_easy_setopt(handle, VORPOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(config->expect100_timeout));
  if (!config->cookie.empty()) {
    int rc = cookie_text(config, handle);
    if (rc) return rc;
  }
  for (const std::string &file : config->cookie_files)
    vorp_easy_setopt(handle, VORPOPT_COOKIE_FILE, file.c_str());
  if (config->cookie_jar) setopt_str(handle, VORPOPT_COOKIE_JAR, config->cookie_jar);
  vorp_easy_setopt(handle, VORPOPT_COOKIE_SESSION, config->junk_session_cookies);
  return VORP_OK;
}

// The first match wins, so the choices do not add up: digest and basic together give digest alone.
// 0 means that nothing was chosen, and the caller then leaves the option unset.
long proxy_auth(const ToolConfig *config) {
  if (config->proxy_anyauth) return library_auth_bits(AUTH_ANY);
  if (config->proxy_negotiate) return library_auth_bits(AUTH_NEGOTIATE);
  if (config->proxy_ntlm) return library_auth_bits(AUTH_NTLM);
  if (config->proxy_digest) return library_auth_bits(AUTH_DIGEST);
  if (config->proxy_basic) return library_auth_bits(AUTH_BASIC);
  return 0;
}

// A CR or LF in a value that becomes part of the request head would end its
// line early and let the rest pass as lines of the caller's choosing.
int refuse_line_breaks(ToolConfig *config) {
  // The table refers to the config's values without copying them and pairs each with the text used
  // in the message. Unset values pass.
  const struct {
    const OptString &value;
    const char *what;
  } values[] = {{config->user_agent, "user agent (-A, --user-agent)"},
                {config->referer, "referer (-e, --referer)"},
                {config->request, "request method (-X, --request)"}};
  for (const auto &v : values) {
    if (v.value && v.value->find_first_of("\r\n") != std::string::npos) {
      errorf(config->global, "the %s contains a CR or LF character; refused", v.what);
      config->error_already_shown = true;
      return VORP_BAD_FUNCTION_ARGUMENT;
    }
  }
  return VORP_OK;
}

}  // namespace

int setopt_list(PerTransfer *per, VorpOpt role, const StringList &list) {
  VorpSlist *slist = nullptr;
  for (const std::string &item : list) {
    // The result goes into a separate variable because a failed append returns null; assigning it
    // to slist directly would lose the list built so far.
    VorpSlist *grown = vorp_slist_append(slist, item.c_str());
    if (!grown) {
      vorp_slist_free_all(slist);
      return VORP_OUT_OF_MEMORY;
    }
    slist = grown;
  }
  // The transfer takes the list before the option is set, so it has an owner even when the library
  // refuses the option.
  if (slist) per->slists.push_back(slist);
  // Uses per->handle, so the handle must be stored in the transfer before any list is set.
  return vorp_easy_setopt(per->handle, role, slist);
}

// Returns the first error that must stop the transfer. Many options are set without looking at the
// answer, so an option the library does not support is passed over unless its result is checked
// here.
int config2setopts(ToolConfig *config, PerTransfer *per, VorpEasy *handle, ToolShare *share) {
  GlobalSettings *global = config->global;
  const char *scheme = "?";
  int rc = url_scheme(per->url, &scheme);
  if (rc) return rc;
  // Checked before the first option is set, so a refused value never reaches the handle.
  rc = refuse_line_breaks(config);
  if (rc) return rc;

  rc = vorp_easy_setopt(handle, VORPOPT_SHARE, tool_share_handle(share));
  if (rc) return rc;
  rc = vorp_easy_setopt(handle, VORPOPT_QUICK_EXIT, true);
  if (rc) return rc;

  // The debug callback receives the config, unlike the I/O callbacks, which receive the transfer.
  if (global->trace_type) {
    vorp_easy_setopt(handle, VORPOPT_DEBUG_FUNCTION, tool_debug_cb);
    vorp_easy_setopt(handle, VORPOPT_DEBUG_DATA, static_cast<void *>(config));
    vorp_easy_setopt(handle, VORPOPT_VERBOSE, true);
  }
  // A rate limit below the maximum also caps the buffer, so that one read cannot take more than a
  // second's allowance: 5000 gives 5000, while 0 or 200000 gives 102400.
  long bufsize = (config->limit_rate_recv >= 1 && config->limit_rate_recv < kMaxReceiveBuffer)
                     ? static_cast<long>(config->limit_rate_recv)
                     : kMaxReceiveBuffer;
  vorp_easy_setopt(handle, VORPOPT_BUFFER_SIZE, bufsize);
  vorp_easy_setopt(handle, VORPOPT_URL, per->url);
  // Relies on the planning step, which has already turned the meter off if the body goes to a
  // terminal.
  vorp_easy_setopt(handle, VORPOPT_NO_PROGRESS, global->silent || !global->progress_meter);
  vorp_easy_setopt(handle, VORPOPT_WRITE_FUNCTION, tool_write_cb);
  vorp_easy_setopt(handle, VORPOPT_WRITE_DATA, static_cast<void *>(per));
  vorp_easy_setopt(handle, VORPOPT_INTERLEAVE_DATA, static_cast<void *>(per));
  vorp_easy_setopt(handle, VORPOPT_READ_FUNCTION, tool_read_cb);
  vorp_easy_setopt(handle, VORPOPT_READ_DATA, static_cast<void *>(per));
  vorp_easy_setopt(handle, VORPOPT_SEEK_FUNCTION, tool_seek_cb);
  vorp_easy_setopt(handle, VORPOPT_SEEK_DATA, static_cast<void *>(per));
  bool bar = false;
  // Non-blocking standard input needs the progress callback for tool_readbusy_cb, so progress is
  // switched on even in silent mode. This must follow the general setting above, which it
  // overrides, and it leaves no room for the bar.
  if (per->upload_file && !std::strcmp(per->upload_file, ".")) {
    vorp_easy_setopt(handle, VORPOPT_NO_PROGRESS, false);
    vorp_easy_setopt(handle, VORPOPT_PROGRESS_FUNCTION, tool_readbusy_cb);
    vorp_easy_setopt(handle, VORPOPT_PROGRESS_DATA, static_cast<void *>(per));
  } else if (global->progress_bar == 1 && !global->silent && global->progress_meter) {
    vorp_easy_setopt(handle, VORPOPT_PROGRESS_FUNCTION, tool_progress_cb);
    vorp_easy_setopt(handle, VORPOPT_PROGRESS_DATA, static_cast<void *>(per));
    bar = true;
  }
  vorp_easy_setopt(handle, VORPOPT_HEADER_FUNCTION, tool_header_cb);
  vorp_easy_setopt(handle, VORPOPT_HEADER_DATA, static_cast<void *>(per));
  if (config->no_body) vorp_easy_setopt(handle, VORPOPT_NO_BODY, true);
  if (config->oauth2_bearer) setopt_str(handle, VORPOPT_BEARER_TOKEN, config->oauth2_bearer);

  if (config->proxy) {
    // A refusal here is taken to mean that the library has no proxy support. It ends the setup,
    // since going on would connect without the proxy that was asked for.
    if (setopt_str(handle, VORPOPT_PROXY, config->proxy)) {
      errorf(global, "proxy support is disabled in this libvorp");
      config->error_already_shown = true;
      return VORP_NOT_BUILT_IN;
    }
    vorp_easy_setopt(handle, VORPOPT_PROXY_TYPE, library_proxy_type(config->proxy_type));
  }
  // Passed even when unset, which resets the option to null; the same holds for the other
  // unconditional text settings below.
  setopt_str(handle, VORPOPT_PROXY_USERPWD, config->proxy_user);
  vorp_easy_setopt(handle, VORPOPT_HTTP_PROXY_TUNNEL, config->proxytunnel);
  if (config->preproxy) setopt_str(handle, VORPOPT_PRE_PROXY, config->preproxy);
  if (long auth = proxy_auth(config)) vorp_easy_setopt(handle, VORPOPT_PROXY_AUTH, auth);
  setopt_str(handle, VORPOPT_NO_PROXY, config->noproxy);
  vorp_easy_setopt(handle, VORPOPT_SUPPRESS_CONNECT_HEADERS, config->suppress_connect_headers);
  if (config->proxy_service_name)
    setopt_str(handle, VORPOPT_PROXY_SERVICE_NAME, config->proxy_service_name);
  if (config->haproxy_protocol) vorp_easy_setopt(handle, VORPOPT_HAPROXY_PROTOCOL, true);
  if (config->haproxy_clientip)
    setopt_str(handle, VORPOPT_HAPROXY_CLIENT_IP, config->haproxy_clientip);

  // --fail-with-body is handled after the transfer instead.
  vorp_easy_setopt(handle, VORPOPT_FAIL_ON_ERROR, config->fail);
  setopt_str(handle, VORPOPT_REQUEST_TARGET, config->request_target);
  // The presence of an upload file alone decides this, whatever its name, so standard input counts
  // as well.
  vorp_easy_setopt(handle, VORPOPT_UPLOAD, per->upload_file != nullptr);
  vorp_easy_setopt(handle, VORPOPT_LIST_ONLY, config->list_only);
  vorp_easy_setopt(handle, VORPOPT_APPEND, config->append);
  vorp_easy_setopt(handle, VORPOPT_NETRC, library_netrc_mode(config));
  if (config->netrc_file) setopt_str(handle, VORPOPT_NETRC_FILE, config->netrc_file);
  vorp_easy_setopt(handle, VORPOPT_TRANSFER_TEXT, config->use_ascii);
  if (config->login_options) setopt_str(handle, VORPOPT_LOGIN_OPTIONS, config->login_options);
  setopt_str(handle, VORPOPT_USERPWD, config->user);
  setopt_str(handle, VORPOPT_RANGE, config->range);
  // Parallel transfers must not use the static buffer, where one transfer's error text would
  // overwrite another's.
  if (!global->parallel) {
    per->error_buffer = global_errorbuffer;
    vorp_easy_setopt(handle, VORPOPT_ERROR_BUFFER, global_errorbuffer);
  }
  vorp_easy_setopt(handle, VORPOPT_TIMEOUT_MS, static_cast<long>(config->max_time));

  rc = request_body(config, handle);
  if (rc) return rc;
  if (config->mime_options)
    vorp_easy_setopt(handle, VORPOPT_MIME_OPTIONS, static_cast<long>(config->mime_options));
  // Without a chosen method the library's default stays in force.
  if (config->auth_methods)
    vorp_easy_setopt(handle, VORPOPT_HTTP_AUTH, library_auth_bits(config->auth_methods));
  rc = setopt_list(per, VORPOPT_HTTP_HEADERS, config->header);
  // Only a list that could not be built ends the setup; other answers to this option are ignored.
  if (rc == VORP_OUT_OF_MEMORY) return rc;
  // Asks whether the library knows these protocols at all, not what this URL uses. The scheme of
  // the URL is tested separately below.
  if (proto_http || proto_rtsp) {
    setopt_str(handle, VORPOPT_REFERER, config->referer);
    setopt_str(handle, VORPOPT_USER_AGENT, config->user_agent);
  }
  if (scheme_is(scheme, proto_http) || scheme_is(scheme, proto_https)) {
    rc = http_group(config, per, handle);
    if (rc) return rc;
  }
  // Only the bar's callback reads its record; without it the terminal
  // need not be asked for its width (a system call per transfer).
  if (bar)
    progressbarinit(&per->progressbar, config);
  else
    per->progressbar = ProgressBar{};
  per->progressbar_drawn = false;
  // The remaining groups get the same scheme token, and their result becomes the result of the
  // whole setup.
  return config2setopts_groups(config, per, handle, scheme);
}
