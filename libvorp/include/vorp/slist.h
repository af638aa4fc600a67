// libvorp: string lists (headers, recipients, commands and the like).
#pragma once

// One entry; a list is a pointer to its first entry, null when empty.
struct VorpSlist {
  char *data;  // owned copy of the text
  VorpSlist *next;
};

// Appends a copy of `text` and returns the list's first entry: `list` itself,
// or the new entry when `list` was null. Null when out of memory or `text` is
// null; the list is then unchanged and still owned by the caller.
VorpSlist *vorp_slist_append(VorpSlist *list, const char *text);

// Releases every entry and its text.
void vorp_slist_free_all(VorpSlist *list);

// A deep copy (null for an empty list or when out of memory).
VorpSlist *vorp_slist_dup(const VorpSlist *list);
