/*
 * Keeps one factory table per backend kind; registration fills it, and creation looks up the
 * node's type and calls the factory found.
 */
#include "runtime/layer_registry.h"

#include <cstdio>

namespace face_roi {

LayerRegistry& layerRegistry() {
  static LayerRegistry registry;
  return registry;
}

void registerLayer(int backend, const std::string& type, LayerFactory factory) {
  // Null factories are refused here because createLayer calls whatever it finds without checking
  // it.
  if (backend < 0 || backend >= kBackendKindCount || factory == nullptr) return;
  auto& map = layerRegistry().maps[backend];
  if (map.count(type) != 0) std::printf("Layer type %s already registered.\n", type.c_str());
  map[type] = factory;
}

Layer* createLayer(int backend, const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  // A null type becomes an empty string, so the map lookup and the %s below get a valid pointer.
  const char* type = node != nullptr && node->type != nullptr ? node->type : "";
  LayerRegistry& registry = layerRegistry();
  if (node != nullptr && backend >= 0 && backend < kBackendKindCount) {
    const auto& map = registry.maps[backend];
    auto found = map.find(type);
    if (found != map.end()) return found->second(node, tensors, constants);
  }
  std::printf("Implementation not exists: [%d,%s]\n", backend, type);
  return nullptr;
}

}  // namespace face_roi
