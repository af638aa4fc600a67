#pragma once

// The version text printed by -v, the banner and `warranty`.
constexpr const char *kQuibName = "quib";
constexpr const char *kQuibVersion = QUIB_VERSION;
constexpr const char *kQuibVersionLine2 = "Copyright 2026 the quib developers";
