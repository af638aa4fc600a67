// Response headers of a transfer, by name or one after another.
#include "core/handles.h"
#include "util/ascii.h"

namespace {

// Any negative number means the last request. With three recorded, -1 picks index 2, 0 the first,
// and 3 gives null. The empty test has to come first, because `size() - 1` would wrap round on an
// empty record.
const std::vector<vorp::engine::StoredHeader> *request_headers(VorpEasy *h, int request) {
  auto &all = h->xfer.info.headers;
  if (all.empty()) return nullptr;
  size_t idx = request < 0 ? all.size() - 1 : static_cast<size_t>(request);
  return idx < all.size() ? &all[idx] : nullptr;
}

// Copies name and value into the handle and points the answer at those copies. The next header
// call on the same handle therefore overwrites what an earlier one returned.
void fill(VorpEasy *h, const vorp::engine::StoredHeader &sh, size_t amount, size_t index) {
  h->header_name = sh.name;
  h->header_value = sh.value;
  h->header = {h->header_name.c_str(), h->header_value.c_str(), amount, index, sh.origin};
}

}  // namespace

// Goes through the list twice: the first pass counts the matches, because the answer carries the
// total and a bad index must be told apart from a missing header. With two matching headers, index
// 1 gives the second and index 2 is refused.
int vorp_easy_header(VorpEasy *h, const char *name, size_t index, unsigned origin, int request,
                     VorpHeader **out) {
  if (!h || !name || !out || !origin) return VORP_BAD_FUNCTION_ARGUMENT;
  *out = nullptr;
  const auto *list = request_headers(h, request);
  if (!list) return VORP_HEADER_NO_RESPONSE;
  size_t amount = 0;
  for (const auto &sh : *list)
    if ((sh.origin & origin) && vorp::ascii::iequals(sh.name, name)) ++amount;
  if (amount == 0) return VORP_HEADER_MISSING;
  if (index >= amount) return VORP_HEADER_BAD_INDEX;
  size_t seen = 0;
  for (const auto &sh : *list) {
    if (!(sh.origin & origin) || !vorp::ascii::iequals(sh.name, name)) continue;
    // `seen` goes up on each match, so it equals `index` exactly at the wanted one.
    if (seen++ == index) {
      fill(h, sh, amount, index);
      *out = &h->header;
      return VORP_OK;
    }
  }
  return VORP_HEADER_MISSING;
}

// `previous` only tells whether to start or to go on; the position itself is kept in `walk_pos` on
// the handle. One handle can thus hold one walk at a time, and the origin and request should stay
// the same throughout.
VorpHeader *vorp_easy_nextheader(VorpEasy *h, unsigned origin, int request, VorpHeader *previous) {
  if (!h) return nullptr;
  const auto *list = request_headers(h, request);
  if (!list) return nullptr;
  size_t pos = previous ? h->walk_pos + 1 : 0;
  for (; pos < list->size(); ++pos) {
    const auto &sh = (*list)[pos];
    if (!(sh.origin & origin)) continue;
    // Counts all headers of the same name to fill in total and index. Matches before `pos` make up
    // the index, so the second of three gets index 1 and amount 3.
    size_t amount = 0, index = 0;
    for (size_t k = 0; k < list->size(); ++k) {
      const auto &o = (*list)[k];
      if (!(o.origin & origin) || !vorp::ascii::iequals(o.name, sh.name.c_str())) continue;
      if (k < pos) ++index;
      ++amount;
    }
    h->walk_pos = pos;
    fill(h, sh, amount, index);
    return &h->header;
  }
  return nullptr;
}
