// Handlers of the HTTP request options, and the guard of the request kind.
#include "cmdline/tool_opts_http.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_paramhlp.h"
#include "cmdline/tool_parsecfg.h"
#include "support/tool_dynbuf.h"
#include "support/tool_filetime.h"
#include "support/tool_msgs.h"
#include "vorp/date.h"

namespace {

// Indexed by HttpRequestKind, as is the table of methods below, so both must follow the order of
// that enum.
const char *const request_kind_names[] = {
    "",
    "GET (-G, --get)",
    "HEAD (-I, --head)",
    "multipart formpost (-F, --form)",
    "POST (-d, --data)",
    "PUT (-T, --upload-file)",
};

// An unset kind counts as GET, and a multipart form is sent as POST.
const char *const request_kind_methods[] = {"GET", "GET", "HEAD", "POST", "POST", "PUT"};

constexpr size_t kUrlQueryMax = 100000;

// Guards the index into the two tables above; callers fall back to entry 0 when it fails.
bool valid_kind(HttpRequestKind kind) { return kind >= HTTPREQ_UNSET && kind <= HTTPREQ_PUT; }

// "-" is standard input; anything else is opened for binary reading.
FILE *open_argument_file(ToolConfig *config, const char *name, bool *is_stdin) {
  *is_stdin = !std::strcmp(name, "-");
  // The caller learns through is_stdin that it must not close the stream, which belongs to the
  // process.
  if (*is_stdin) return stdin;
  FILE *file = std::fopen(name, "rb");
  if (!file) errorf(config->global, "Failed to open %s", name);
  return file;
}

// -d, --data-ascii, --data-binary, --data-raw, --data-urlencode, --json.
ParamResult add_body_piece(ToolConfig *config, OptionCode code, const char *arg) {
  // Builds one piece from the argument, then appends it to the body collected so far. With
  // --data-raw a leading '@' is ordinary text, and --data-urlencode leaves the whole argument to
  // urlencode_data.
  std::string piece;
  bool from_file = arg[0] == '@' && (code == OPT_DATA || code == OPT_DATA_ASCII ||
                                     code == OPT_DATA_BINARY || code == OPT_JSON);
  if (code == OPT_DATA_URLENCODE) {
    int rc = urlencode_data(config->global, arg, &piece);
    if (rc) return static_cast<ParamResult>(rc);
  } else if (from_file) {
    bool is_stdin;
    FILE *file = open_argument_file(config, arg + 1, &is_stdin);
    if (!file) return PARAM_READ_FAILED;
    int rc;
    // The two text options read through file2string, the binary and JSON ones through file2memory.
    // If no text comes back, piece stays empty and is still appended as an empty piece.
    if (code == OPT_DATA || code == OPT_DATA_ASCII) {
      OptString text;
      rc = file2string(&text, file);
      if (!rc && text) piece = std::move(*text);
    } else {
      rc = file2memory(&piece, file);
    }
    // Closed before rc is looked at, so a failed read does not leak the file.
    if (!is_stdin) std::fclose(file);
    if (rc) return static_cast<ParamResult>(rc);
  } else {
    piece = arg;
  }

  DynBuffer *body = &config->post_data;
  // Pieces are joined like form fields: "a=1" and then "b=2" give "a=1&b=2". JSON pieces are
  // joined without a separator, so one document can be split over several options. The current
  // option decides, not the earlier one, and an empty body gets no "&".
  if (vorpx_dyn_len(body) && code != OPT_JSON && vorpx_dyn_addn(body, "&", 1))
    return PARAM_OUT_OF_MEMORY;
  if (vorpx_dyn_addn(body, piece.data(), piece.size())) {
    config->post_fields = nullptr;
    return PARAM_OUT_OF_MEMORY;
  }
  // post_fields points into the buffer instead of owning a copy. It is fetched again after each
  // append because growing the buffer can move its contents.
  config->post_fields = vorpx_dyn_ptr(body);
  return PARAM_OK;
}

// A leading '+' means the rest is used as it stands, so "+a b" adds "a b" unencoded; other
// arguments pass through urlencode_data.
ParamResult add_url_query(ToolConfig *config, const char *arg) {
  std::string piece;
  if (arg[0] == '+') {
    piece = arg + 1;
  } else {
    int rc = urlencode_data(config->global, arg, &piece);
    if (rc) return static_cast<ParamResult>(rc);
  }
  if (!config->url_query) {
    config->url_query = std::move(piece);
    return PARAM_OK;
  }
  // The old query is an input of the join, so the result is built apart and replaces it only once
  // complete. On failure the old query stays. "a=1" followed by "b=2" becomes "a=1&b=2".
  DynBuffer joined(kUrlQueryMax);
  if (vorpx_dyn_addf(&joined, "%s&%s", config->url_query->c_str(), piece.c_str()))
    return PARAM_OUT_OF_MEMORY;
  config->url_query.emplace(vorpx_dyn_ptr(&joined), vorpx_dyn_len(&joined));
  return PARAM_OK;
}

// -H and --proxy-header: a header, or @file with one header per line.
ParamResult add_header(ToolConfig *config, StringList *list, const char *arg) {
  // Without '@' the argument is itself one header.
  if (arg[0] != '@') return static_cast<ParamResult>(add2list(list, arg));
  bool is_stdin;
  FILE *file = open_argument_file(config, arg + 1, &is_stdin);
  if (!file) return PARAM_READ_FAILED;
  DynBuffer line(kHeaderLineMax);
  bool error = false;
  ParamResult rc = PARAM_OK;
  // Stops at the first header that cannot be added, keeping that code. Headers added before a
  // failure stay in the list.
  while (!rc && my_get_line(file, &line, &error))
    rc = static_cast<ParamResult>(add2list(list, vorpx_dyn_ptr(&line)));
  // The loop ends the same way at the end of the file and on a read failure, so the error flag and
  // the stream state have to tell them apart.
  if (!rc && (error || std::ferror(file))) rc = PARAM_READ_FAILED;
  if (!is_stdin) std::fclose(file);
  return rc;
}

// Each use replaces both the referer text and the automatic flag. "x;auto" stores "x" and sets the
// flag; ";auto" alone sets the flag and leaves the referer unset.
ParamResult set_referer(ToolConfig *config, const char *arg) {
  size_t len = std::strlen(arg);
  config->referer.reset();
  // The length test comes first, as a shorter argument would make the pointer start before the
  // string.
  if (len >= 5 && !std::strcmp(arg + len - 5, ";auto")) {
    config->auto_referer = true;
    len -= 5;
  } else {
    config->auto_referer = false;
  }
  if (len) config->referer.emplace(arg, len);
  return PARAM_OK;
}

// A first character of '-', '=' or '+' selects the condition and is skipped; without one the
// condition is 1, as for '+', and the whole argument is the date.
ParamResult set_time_cond(ToolConfig *config, const char *arg) {
  switch (arg[0]) {
    case '-':
      config->time_cond = 2;
      ++arg;
      break;
    case '=':
      config->time_cond = 3;
      ++arg;
      break;
    case '+':
      config->time_cond = 1;
      ++arg;
      break;
    default: config->time_cond = 1; break;
  }
  // -1 is the mark for an unreadable date. The same text, already without its prefix, is then
  // tried as a file name, so "-notes" looks for the file "notes".
  int64_t stamp = vorp_getdate(arg);
  if (stamp == -1) {
    // Not a date: perhaps a file whose modification time is meant.
    if (getfiletime(arg, config->global, &stamp)) {
      // A bad date does not stop the run: the condition is switched off again, since the prefix
      // has already set it, and the option counts as handled.
      config->time_cond = 0;
      warnf(config->global,
            "Illegal date format for -z, --time-cond (and not a filename). Disabling time "
            "condition. See vorp_getdate(3) for valid date syntax.");
      return PARAM_OK;
    }
  }
  config->time_cond_value = stamp;
  return PARAM_OK;
}

ParamResult set_max_redirs(ToolConfig *config, const char *arg) {
  int32_t value;
  int rc = str2num(&value, arg);
  if (rc) return static_cast<ParamResult>(rc);
  // -1 is the lowest value accepted. "-2" parses as a number but is refused with the same code as
  // text that is no number.
  if (value < -1) return PARAM_NOT_A_NUMBER;
  config->max_redirs = value;
  return PARAM_OK;
}

// 0 means no version chosen yet. The last option wins; repeating the same version gives no
// warning.
void set_http_version(ToolConfig *config, int32_t version) {
  if (config->http_version && config->http_version != version)
    warnf(config->global, "Overrides previous HTTP version option");
  config->http_version = version;
}

// Methods add up: --basic with --digest leaves both bits set, and a following --no-basic clears
// just its own.
ParamResult set_auth_bit(ToolConfig *config, uint32_t bit, bool toggle) {
  if (toggle)
    config->auth_methods |= bit;
  else
    config->auth_methods &= ~bit;
  return PARAM_OK;
}

// Runs after either of the two options changes, so their order does not matter. Switching one off
// before switching the other on passes.
ParamResult check_fail_pair(ToolConfig *config) {
  if (config->fail && config->fail_with_body) {
    errorf(config->global, "You must select either --fail or --fail-with-body, not both.");
    return PARAM_BAD_USE;
  }
  return PARAM_OK;
}

}  // namespace

// The first kind chosen stays in *store. Asking for the same kind again is accepted; a different
// one returns 1 and leaves *store as it was.
int SetHTTPrequest(ToolConfig *config, HttpRequestKind req, HttpRequestKind *store) {
  if (*store != HTTPREQ_UNSET && *store != req) {
    warnf(config->global,
          "You can only select one HTTP request method! You asked for both %s and %s.",
          request_kind_names[valid_kind(req) ? req : 0],
          request_kind_names[valid_kind(*store) ? *store : 0]);
    return 1;
  }
  *store = req;
  return 0;
}

// Gives messages and changes no setting. The implied method is compared first, so HEAD for a HEAD
// request gets the mild note, while HEAD on top of another kind gets the warning.
void customrequest_helper(ToolConfig *config, HttpRequestKind req, const char *method) {
  if (!method) return;
  const char *implied = request_kind_methods[valid_kind(req) ? req : 0];
  if (!strcasecmp(method, implied)) {
    notef(config->global, "Unnecessary use of -X or --request, %s is already inferred.", implied);
  } else if (!strcasecmp(method, "head")) {
    warnf(config->global,
          "Setting custom HTTP method to HEAD with -X/--request may not work the way you want. "
          "Consider using -I/--head instead.");
  }
}

ParamResult http_option_flag(OptionCode code, bool toggle, ToolConfig *config) {
  switch (code) {
    case OPT_GET: config->get = toggle; break;
    case OPT_FORM_ESCAPE:
      if (toggle)
        config->mime_options |= MIME_OPTION_FORM_ESCAPE;
      else
        config->mime_options &= ~MIME_OPTION_FORM_ESCAPE;
      break;
    case OPT_HEAD:
      config->no_body = toggle;
      config->show_headers = toggle;
      // Switching off asks for GET, not for the unset state, so --no-head after --head is a
      // conflict of kinds and returns PARAM_BAD_USE.
      if (SetHTTPrequest(config, toggle ? HTTPREQ_HEAD : HTTPREQ_GET, &config->http_request))
        return PARAM_BAD_USE;
      break;
    case OPT_INCLUDE:
    case OPT_SHOW_HEADERS: config->show_headers = toggle; break;
    case OPT_JUNK_SESSION_COOKIES: config->junk_session_cookies = toggle; break;
    case OPT_COMPRESSED:
      // One decoder is enough. The library is asked only when switching on, so --no-compressed is
      // accepted with any library.
      if (toggle && !(feature_libz || feature_brotli || feature_zstd)) return PARAM_NOT_SUPPORTED;
      config->compressed = toggle;
      break;
    case OPT_TR_ENCODING: config->tr_encoding = toggle; break;
    case OPT_RAW: config->raw = toggle; break;
    case OPT_PATH_AS_IS: config->path_as_is = toggle; break;
    case OPT_IGNORE_CONTENT_LENGTH: config->ignore_content_length = toggle; break;
    case OPT_LOCATION: config->location = toggle; break;
    case OPT_LOCATION_TRUSTED:
      config->location_trusted = toggle;
      // Trusting other hosts implies following redirects, so this option moves both settings, and
      // its --no- form also turns off an earlier --location.
      config->location = toggle;
      break;
    case OPT_POST301: config->post301 = toggle; break;
    case OPT_POST302: config->post302 = toggle; break;
    case OPT_POST303: config->post303 = toggle; break;
    case OPT_FAIL: config->fail = toggle; return check_fail_pair(config);
    case OPT_FAIL_WITH_BODY: config->fail_with_body = toggle; return check_fail_pair(config);
    case OPT_HTTP0_9: config->http0_9 = toggle; break;
    // The version options ignore toggle and share one field through set_http_version. Those for
    // HTTP/2 and HTTP/3 first check that the library has the feature, so a refusal leaves the
    // earlier choice in place.
    case OPT_HTTP1_0: set_http_version(config, 1); break;
    case OPT_HTTP1_1: set_http_version(config, 2); break;
    case OPT_HTTP2:
      if (!feature_http2) return PARAM_NOT_SUPPORTED;
      set_http_version(config, 3);
      break;
    case OPT_HTTP2_PRIOR_KNOWLEDGE:
      if (!feature_http2) return PARAM_NOT_SUPPORTED;
      set_http_version(config, 5);
      break;
    case OPT_HTTP3:
      if (!feature_http3) return PARAM_NOT_SUPPORTED;
      set_http_version(config, 30);
      break;
    case OPT_HTTP3_ONLY:
      if (!feature_http3) return PARAM_NOT_SUPPORTED;
      set_http_version(config, 31);
      break;
    case OPT_BASIC: return set_auth_bit(config, AUTH_BASIC, toggle);
    case OPT_DIGEST: return set_auth_bit(config, AUTH_DIGEST, toggle);
    case OPT_NEGOTIATE:
      if (toggle && !feature_spnego) return PARAM_NOT_SUPPORTED;
      return set_auth_bit(config, AUTH_NEGOTIATE, toggle);
    case OPT_NTLM:
      if (toggle && !feature_ntlm) return PARAM_NOT_SUPPORTED;
      return set_auth_bit(config, AUTH_NTLM, toggle);
    // Assigns instead of adding, so it replaces the methods gathered so far; later options still
    // add or clear bits in the result.
    case OPT_ANYAUTH: config->auth_methods = AUTH_ANY; break;
    case OPT_NETRC: config->netrc = toggle; break;
    case OPT_NETRC_OPTIONAL: config->netrc_optional = toggle; break;
    case OPT_DISALLOW_USERNAME_IN_URL: config->disallow_username_in_url = toggle; break;
    default: return PARAM_NOT_BUILT;
  }
  return PARAM_OK;
}

// Expects a non-null argument, as several cases read its first character at once. Helper results
// are plain ints and are passed on as ParamResult codes.
ParamResult http_option_arg(OptionCode code, const char *arg, ToolConfig *config) {
  switch (code) {
    case OPT_DATA:
    case OPT_DATA_ASCII:
    case OPT_DATA_BINARY:
    case OPT_DATA_RAW:
    case OPT_DATA_URLENCODE: return add_body_piece(config, code, arg);
    // The flag is set before the body is read and stays set if that fails; it also stays when
    // --data pieces follow.
    case OPT_JSON: config->json = true; return add_body_piece(config, code, arg);
    case OPT_URL_QUERY: return add_url_query(config, arg);
    case OPT_HEADER: return add_header(config, &config->header, arg);
    case OPT_PROXY_HEADER: return add_header(config, &config->proxy_header, arg);
    case OPT_REQUEST: return static_cast<ParamResult>(copy_argument(&config->request, arg, false));
    case OPT_REQUEST_TARGET:
      return static_cast<ParamResult>(copy_argument(&config->request_target, arg, false));
    case OPT_USER_AGENT:
      return static_cast<ParamResult>(copy_argument(&config->user_agent, arg, true));
    case OPT_REFERER: return set_referer(config, arg);
    case OPT_COOKIE:
      // An '=' anywhere decides: "a=b" is cookie text, "jar.txt" a file to read cookies from. A
      // file name containing '=' is therefore taken as cookie text.
      return static_cast<ParamResult>(
          add2list(std::strchr(arg, '=') ? &config->cookie : &config->cookie_files, arg));
    case OPT_COOKIE_JAR:
      return static_cast<ParamResult>(copy_argument(&config->cookie_jar, arg, false));
    case OPT_EXPECT100_TIMEOUT:
      return static_cast<ParamResult>(secs2ms(&config->expect100_timeout, arg));
    case OPT_MAX_REDIRS: return set_max_redirs(config, arg);
    case OPT_ALT_SVC:
      if (!feature_altsvc) return PARAM_NOT_SUPPORTED;
      return static_cast<ParamResult>(copy_argument(&config->alt_svc, arg, true));
    case OPT_HSTS:
      if (!feature_hsts) return PARAM_NOT_SUPPORTED;
      return static_cast<ParamResult>(copy_argument(&config->hsts, arg, true));
    case OPT_TIME_COND: return set_time_cond(config, arg);
    case OPT_AWS_SIGV4:
      // Adds its bit to the methods already chosen, as the bearer option below does, so neither
      // cancels an earlier --basic.
      config->auth_methods |= AUTH_AWS_SIGV4;
      return static_cast<ParamResult>(copy_argument(&config->aws_sigv4, arg, true));
    case OPT_OAUTH2_BEARER:
      config->auth_methods |= AUTH_BEARER;
      return static_cast<ParamResult>(copy_argument(&config->oauth2_bearer, arg, false));
    case OPT_USER: return static_cast<ParamResult>(copy_argument(&config->user, arg, true));
    case OPT_NETRC_FILE:
      return static_cast<ParamResult>(copy_argument(&config->netrc_file, arg, false));
    // Tells the dispatcher that the option belongs to another group, so this must not become an
    // error of its own.
    default: return PARAM_NOT_BUILT;
  }
}
