// The streams of the SSH handlers (sftp_stream.cpp, scp_stream.cpp).
#pragma once

#include <memory>

#include "engine/proto_stream.h"
#include "engine/ssh_session.h"

namespace vorp::engine {

std::unique_ptr<ProtoStream> make_sftp_stream(ProtoSink &sink, SshSession &session,
                                              SshLogin login);
std::unique_ptr<ProtoStream> make_scp_stream(ProtoSink &sink, SshSession &session,
                                             SshLogin login);

// The URL's path, percent-decoded ("" when it has none).
std::string ssh_url_path(ProtoSink &sink);

}  // namespace vorp::engine
