#pragma once

// The process-wide list of planned and running transfers. Transfer
// construction appends to it; the drivers and the final drain of operate
// finish and remove its members.

#include <cstdint>

struct GlobalSettings;
struct ToolConfig;

// One planned or running transfer. Transfer construction owns the rest of
// this record's fields.
struct PerTransfer {
  PerTransfer *next = nullptr;
  PerTransfer *prev = nullptr;
  ToolConfig *config = nullptr;  // borrowed: the section it came from
};

struct TransferList {
  PerTransfer *head = nullptr;
  PerTransfer *tail = nullptr;
  int64_t count = 0;      // records on the list now
  int64_t all_xfers = 0;  // records ever created in this run
};

extern TransferList transfers;

// Appends a new zero-filled record for `config`; null when memory runs out.
PerTransfer *add_transfer(ToolConfig *config);
// Unlinks and releases `per`; returns the record that followed it.
PerTransfer *remove_transfer(PerTransfer *per);

// The post-transfer step after an attempt that ended with `result`: returns
// the transfer's final code; with *retry set the caller runs the transfer
// again after *delay_ms and nothing was released.
int finish_transfer(GlobalSettings *global, PerTransfer *per, int result, bool *retry,
                    int64_t *delay_ms);
