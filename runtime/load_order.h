// Priorities of the library's load-time initialisers.
//
// Two initialisers run when the library is loaded, and their order matters: the host may ask for the
// provider as soon as the provider entry is registered, and creating the filter builds the face
// detector's network, whose layers are made through the layer registry. So the built-in layers must be
// registered first. Link order of the archives decides nothing reliable, so both initialisers carry an
// explicit priority (GCC and Clang run prioritised initialisers in ascending order, and all of them
// before the initialisers without a priority):
//
//   registerBuiltinLayers:   __attribute__((constructor(CADENO_INIT_PRIORITY_LAYER_REGISTRY)))
//   registerProviderAtLoad:  __attribute__((constructor(CADENO_INIT_PRIORITY_PROVIDER)))
//
// Code reachable from either initialiser must not depend on namespace-scope objects with dynamic
// initialisation (they may not be constructed yet); function-local statics and constant-initialised
// data are fine.
#pragma once

#define CADENO_INIT_PRIORITY_LAYER_REGISTRY 1000
#define CADENO_INIT_PRIORITY_PROVIDER 2000
