/*
 * Keeps transfers in a doubly linked list, adding at the tail and updating head, tail and count
 * together.
 */
#include "core/tool_transfer.h"

#include <new>

TransferList transfers;

PerTransfer *add_transfer(ToolConfig *config) {
  PerTransfer *per = new (std::nothrow) PerTransfer;
  if (!per) return nullptr;
  per->config = config;
  per->prev = transfers.tail;
  if (transfers.tail)
    transfers.tail->next = per;
  else
    transfers.head = per;
  transfers.tail = per;
  transfers.count++;
  transfers.all_xfers++;
  return per;
}

PerTransfer *remove_transfer(PerTransfer *per) {
  // Read before the delete, so a loop can remove records while walking. all_xfers is not lowered.
  PerTransfer *next = per->next;
  if (per->prev)
    per->prev->next = next;
  else
    transfers.head = next;
  if (next)
    next->prev = per->prev;
  else
    transfers.tail = per->prev;
  transfers.count--;
  delete per;
  return next;
}
