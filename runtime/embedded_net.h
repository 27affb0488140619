// The face network compiled into the library (runtime/model/), turned into a network ready to prepare.
#pragma once

#include "runtime/net.h"

namespace face_roi {

// Kind 0 builds the network for the ARM run environment: run precision from the processor (half
// precision where it has half-precision arithmetic; "fp 16 is %d\n" says which), every tensor record
// bound in place (nothing is copied: the constants point at the library's data, which they never
// free), "input" (1 x 128 x 128 x 3, no buffer yet) and "output" declared, one layer per node through
// the registry, then the graph rewriting. A node whose type has no registration is reported by the
// registry and left out. The caller owns the result and must prepare it before the first run. Any
// other kind gives null. The two flags are accepted and not read.
Net* buildEmbeddedNet(int kind, bool unused1 = false, bool unused2 = false);

}  // namespace face_roi
