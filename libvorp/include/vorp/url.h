// libvorp: the URL handle.
//
// A URL handle holds one parsed URL as separate parts, kept in their encoded
// (percent-escaped) form. Parts are set and read one at a time or as a whole
// URL; setting a whole URL on a handle that already holds an absolute URL
// resolves it as a reference relative to that URL (as redirects need).
//
// All calls return a VorpUrlCode; no call throws.
#pragma once

#include <cstddef>
#include <string>

// Result of every URL-handle call. Each kind is distinct; the tool maps them
// to its exit codes with vorp_url_result().
enum VorpUrlCode : int {
  VORP_URL_OK = 0,
  VORP_URL_BAD_HANDLE = 1,          // null handle or null output pointer
  VORP_URL_OUT_OF_MEMORY = 2,       // allocation failed
  VORP_URL_UNSUPPORTED_SCHEME = 3,  // scheme not known (and not allowed by flag)
  VORP_URL_LACKS_IDN = 4,           // international host name, no IDN support built in
  VORP_URL_MALFORMED = 5,           // syntax error not covered by a finer kind below
  VORP_URL_BAD_SCHEME = 6,          // scheme text is not a valid scheme
  VORP_URL_BAD_USER = 7,            // user info not allowed, or bad characters in it
  VORP_URL_BAD_HOST = 8,            // empty or invalid host name
  VORP_URL_BAD_IPV6 = 9,            // invalid bracketed address or zone id
  VORP_URL_BAD_PORT = 10,           // port not a number in 0..65535
  VORP_URL_BAD_PATH = 11,           // invalid characters in the path
  VORP_URL_BAD_QUERY = 12,          // invalid characters in the query
  VORP_URL_BAD_FRAGMENT = 13,       // invalid characters in the fragment
  VORP_URL_BAD_FILE_URL = 14,       // file URL naming a remote host or no absolute path
  VORP_URL_BAD_ENCODING = 15,       // decoding would yield a NUL byte
  VORP_URL_TOO_LONG = 16,           // input longer than the handle accepts
  VORP_URL_MISSING = 17,            // the asked-for part is not present
  VORP_URL_BAD_PART = 18,           // unknown part identifier
};

// Which part of the URL a call addresses.
enum VorpUrlPart : int {
  VORP_UPART_URL = 0,  // the whole URL
  VORP_UPART_SCHEME,
  VORP_UPART_USER,
  VORP_UPART_PASSWORD,
  VORP_UPART_OPTIONS,  // login options: "user;options:password" (mail schemes)
  VORP_UPART_HOST,     // an IPv6 address comes back in brackets, without zone id
  VORP_UPART_ZONEID,
  VORP_UPART_PORT,
  VORP_UPART_PATH,
  VORP_UPART_QUERY,     // without the leading "?"
  VORP_UPART_FRAGMENT,  // without the leading "#"
};

// Flags, or-ed together; each call uses those that apply to it.
enum : unsigned {
  // Getting
  VORP_UF_DEFAULT_PORT = 1u << 0,     // port: give the scheme's default when none is set
  VORP_UF_NO_DEFAULT_PORT = 1u << 1,  // URL, port: leave out a port equal to the default
  VORP_UF_DECODE = 1u << 2,           // single parts: return them percent-decoded
  VORP_UF_PUNYCODE = 1u << 3,         // URL, host: international host names in ASCII form
  VORP_UF_GET_EMPTY = 1u << 4,        // query, fragment: "" for a present but empty part
  // Setting
  VORP_UF_GUESS_SCHEME = 1u << 8,    // URL without scheme: guess it from the host name
  VORP_UF_DEFAULT_SCHEME = 1u << 9,  // URL without scheme: take https
  VORP_UF_ANY_SCHEME = 1u << 10,     // accept schemes this library does not know
  VORP_UF_NO_USER = 1u << 11,        // refuse URLs with user info
  VORP_UF_PATH_AS_IS = 1u << 12,     // keep "." and ".." path segments
  VORP_UF_ENCODE = 1u << 13,         // single parts: percent-encode the value given
  VORP_UF_APPEND_QUERY = 1u << 14,   // query: append to an existing query with "&"
  VORP_UF_ALLOW_SPACE = 1u << 15,    // accept spaces in a URL, stored as %20
};

struct VorpUrl;  // opaque

// Creates an empty handle; null when out of memory.
VorpUrl *vorp_url();
// A deep copy; null when `src` is null or out of memory.
VorpUrl *vorp_url_dup(const VorpUrl *src);
void vorp_url_cleanup(VorpUrl *url);

// Sets one part. A null `value` clears the part (for VORP_UPART_URL: the whole
// handle). On failure the handle is left unchanged.
VorpUrlCode vorp_url_set(VorpUrl *url, VorpUrlPart part, const char *value, unsigned flags);

// Gets one part as a new text released with vorp_url_free(); *out is null on failure.
VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart part, char **out, unsigned flags);
// The same into a std::string (unchanged on failure).
VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart part, std::string *out, unsigned flags);

// Releases a text returned by vorp_url_get.
void vorp_url_free(char *text);

// The fixed text describing a code.
const char *vorp_url_strerror(VorpUrlCode code);

// The process result code for a URL error: out of memory 27, unsupported
// scheme 1, bad handle 43, missing IDN support 4, anything else 3 (0 for OK).
int vorp_url_result(VorpUrlCode code);

// The default port of a known scheme (lower case), or -1.
int vorp_url_default_port(const char *scheme);
