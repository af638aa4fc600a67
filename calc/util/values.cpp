#include "util/storage.h"

// Placeholder until the number library is merged.
void grow_variables(int) {}
void grow_arrays(int) {}
void reset_values() {}
