// The vorp program: everything but main() lives in the tool library.
#include "core/tool_entry.h"

#ifdef VORP_GNUTLS_ON_DEMAND
#include <gnutls/gnutls.h>
// GnuTLS serves only the QUIC handshake, and its set-up at load cost a
// third of every start; the QUIC client initialises it when it first runs.
extern "C" {
GNUTLS_SKIP_GLOBAL_INIT
}
#endif

int main(int argc, char **argv) { return tool_entry(argc, argv); }
