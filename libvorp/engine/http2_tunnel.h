// A tunnel carried as one stream of an HTTP/2 connection to a proxy: the
// CONNECT stream's DATA are the tunnel's bytes, both ways. It sits in the
// connection's chain between the proxy's TLS and what runs inside (the
// server's TLS, or plain HTTP), as a Transport.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/connection.h"
#include "proto/http2/client.h"
#include "proto/http2/window.h"

namespace vorp::engine {

class Http2Tunnel : public Transport, private http2::StreamEvents {
 public:
  explicit Http2Tunnel(Connection &c) : c_(c) {}
  bool ok() const { return client_.ok(); }
  // Opens the CONNECT stream with these fields (pseudo-headers first); a
  // second call asks again on a new stream (after a 407), the old one done.
  bool open(const http2::HeaderList &fields);
  // Reads what the proxy sent, sends what is due; false when the proxy
  // connection failed (*code for its TLS, else errno; error_text()).
  bool pump(int *code);
  // The proxy's final answer to the CONNECT: 0 until its head came.
  int status() const { return status_; }
  const http2::HeaderList &fields() const { return fields_; }
  // No answer can come any more.
  bool ended() const { return closed_ || eof_ || !client_.alive(); }
  // Can the connection carry another stream?
  bool usable() const { return !eof_ && client_.alive(); }
  const std::string &error_text() const { return client_.error_text(); }

  ssize_t send(const char *data, size_t len, int *code) override;
  ssize_t recv(char *buf, size_t cap, int *code) override;
  bool flush(int *code) override;
  bool wants_write() const override;

 private:
  int on_field(std::string_view name, std::string_view value) override;
  int on_block_end(bool end_stream) override;
  int on_data(const char *p, size_t n) override;
  void on_data_end() override;
  void on_close(uint32_t error) override;
  ssize_t body(char *buf, size_t room, bool *eof) override;

  Connection &c_;
  http2::Client client_;
  int32_t id_ = -1;
  int status_ = 0;
  int head_status_ = 0;  // of the block being read
  http2::HeaderList fields_;
  std::string in_;  // DATA received, not yet read
  size_t in_pos_ = 0;
  std::string out_;  // bytes to go as DATA
  size_t out_pos_ = 0;
  bool deferred_ = false;  // the stream waits for bytes to send
  http2::WindowGrowth growth_;  // widens as the layer above reads
  bool closed_ = false;
  bool reset_ = false;
  bool eof_ = false;
};

}  // namespace vorp::engine
