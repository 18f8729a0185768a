#pragma once

// The runtime comes in two editions built from the same sources: the full controller
// (`yvcontrol`) and the mini controller (`yvmini`), which drives fewer local ports.
namespace Edition {
enum : int { Full = 0, Mini = 1 };

// The edition of this executable. Each runtime executable compiles edition.cpp with its own
// YV_EDITION; programs that only link the host library (the compiler, tests) get the full
// edition from the library's copy.
int current();
} // namespace Edition
