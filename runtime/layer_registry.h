// The layer registry: layers are made by type name ("Conv", "Sigmoid", ...), separately for each
// backend kind. The registrations are made once when the library loads (layers/builtin_layers.cpp, the
// one place that names the layer classes); the loader and the graph rewriting only ask createLayer for
// a node's type.
#pragma once

#include <map>
#include <string>

#include "runtime/layer.h"
#include "runtime/model_records.h"
#include "runtime/tensor.h"

namespace face_roi {

// Makes a layer of one concrete class from a node and the network's two tensor maps; the caller owns
// the result.
using LayerFactory = Layer* (*)(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

// Index of a backend's map, 0 to 10. Only kind 2 (the ARM run environment) has registrations.
using BackendKind = int32_t;
constexpr int kBackendKindCount = 11;

// One ordered map from type name (byte-wise order) to factory per backend kind. The process-wide
// instance is made on first use under the once-only guard of function-local statics and lives until
// exit, so it is there for initialisers that run at load and for networks destroyed late.
struct LayerRegistry {
  std::map<std::string, LayerFactory> maps[kBackendKindCount];
};

LayerRegistry& layerRegistry();

// Stores factory under type for the backend kind. A type already present is reported with
// "Layer type %s already registered.\n" and then replaced. A kind outside 0..10 or a null factory
// is not stored.
void registerLayer(int backend, const std::string& type, LayerFactory factory);

// A new layer of the node's type from the backend kind's map; the exact, case-sensitive type name
// decides. Without a registration (or for a kind outside 0..10, or a null node) prints
// "Implementation not exists: [%d,%s]\n" with the kind and the type name and returns null.
Layer* createLayer(int backend, const NodeDef* node, TensorMap* tensors, TensorMap* constants);

}  // namespace face_roi
