// The handle records behind the public opaque types.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/loop.h"
#include "engine/transfer.h"
#include "share/state.h"
#include "vorp/easy.h"
#include "vorp/multi.h"
#include "vorp/share.h"

struct VorpMimeReader;

struct VorpShare {
  vorp::share::ShareState state;
};

struct VorpEasy {
  VorpEasy() : xfer(this) {}
  vorp::engine::Transfer xfer;
  VorpSlist *headers = nullptr;
  VorpSlist *resolve = nullptr;
  VorpSlist *connect_to = nullptr;
  VorpSlist *proxy_headers = nullptr;
  VorpSlist *quote = nullptr, *post_quote = nullptr, *pre_quote = nullptr;
  VorpSlist *mail_rcpt = nullptr;
  VorpSlist *telnet_options = nullptr;
  VorpMime *mime = nullptr;
  VorpMimeReader *mime_reader = nullptr;  // over `mime`, made at each start
  VorpShare *share = nullptr;
  VorpMulti *multi = nullptr;
  std::unique_ptr<vorp::engine::Loop> own_loop;  // for blocking performs
  bool performing = false;
  // Storage for the header calls' answers.
  VorpHeader header{};
  std::string header_name, header_value;
  size_t walk_request = 0, walk_pos = 0;
};

struct VorpMulti {
  vorp::engine::Loop loop;
  std::vector<VorpEasy *> easies;
  std::list<VorpMsg> messages;  // announced or waiting; removed with their handle
  size_t announced = 0;
  bool in_perform = false;
};

namespace vorp::core {
// Copies the handle's lists into the transfer's settings before it starts.
int prepare(VorpEasy *easy);
}  // namespace vorp::core
