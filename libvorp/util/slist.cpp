// String lists.
#include "vorp/slist.h"

#include <cstdlib>
#include <cstring>

// Returns the head of the list, or null on failure with `list` unchanged, so callers should keep
// the old head until they have checked the result.
VorpSlist *vorp_slist_append(VorpSlist *list, const char *text) {
  if (!text) return nullptr;
  auto *item = static_cast<VorpSlist *>(std::malloc(sizeof(VorpSlist)));
  if (!item) return nullptr;
  item->data = strdup(text);
  if (!item->data) {
    std::free(item);
    return nullptr;
  }
  item->next = nullptr;
  if (!list) return item;
  VorpSlist *last = list;
  while (last->next) last = last->next;
  last->next = item;
  return list;
}

void vorp_slist_free_all(VorpSlist *list) {
  while (list) {
    // The link is read before its node is freed.
    VorpSlist *next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

VorpSlist *vorp_slist_dup(const VorpSlist *list) {
  VorpSlist *out = nullptr;
  for (; list; list = list->next) {
    VorpSlist *grown = vorp_slist_append(out, list->data);
    if (!grown) {
      // A failed append leaves the partial copy intact, so it is released here. Null is also the
      // result for an empty list.
      vorp_slist_free_all(out);
      return nullptr;
    }
    out = grown;
  }
  return out;
}
