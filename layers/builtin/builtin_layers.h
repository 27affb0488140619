// The built-in layer registrations: the one place that names every layer class of the engine.
#pragma once

namespace face_roi {

// Registers the factories of the layer classes under their type names, all for backend kind 2 (the
// ARM run environment). Runs by itself when the library is loaded, before the provider registers with
// the host (runtime/load_order.h); a program that links the layers statically keeps it by naming it.
void registerBuiltinLayers();

}  // namespace face_roi
