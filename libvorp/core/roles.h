// The roles of transfer settings as the library knows them: the kind of
// value each takes and whether this build implements it. The setters and
// the table test both work from this list.
#pragma once

#include <span>

#include "vorp/easy.h"

namespace vorp::core {

enum class Kind {
  kLong,
  kString,
  kPointer,
  kErrorBuffer,
  kSlist,
  kMime,
  kShare,
  kDataFn,
  kSeekFn,
  kProgressFn,
  kDebugFn,
  kSockoptFn,
  kOpenSocketFn,
};

struct Role {
  VorpOpt id;
  Kind kind;
  bool built;
};

const Role *find_role(VorpOpt id);
std::span<const Role> all_roles();

// Whether the setters store a value of `kind` for `id` somewhere.
bool has_setter(VorpOpt id, Kind kind);

}  // namespace vorp::core
