#include "runtime/run_env.h"

namespace face_roi {

namespace core {
RunEnv::~RunEnv() = default;
}  // namespace core

namespace arm {

namespace {

// Placeholder for the graph rewriting (activation fusion into producers, swish and ShuffleSplit2
// patterns), which is not built yet. It changes nothing, so the network runs every layer as loaded.
bool graphRewritingNotYetBuilt(Net* /*net*/) { return true; }

}  // namespace

RunEnv::~RunEnv() = default;
int RunEnv::backendKind() { return kBackendKind; }
void RunEnv::flush() {}
void RunEnv::finishLayer() {}
void RunEnv::beginPrepare(TensorMap* /*constants*/, TensorMap* /*tensors*/) {}
void RunEnv::endPrepare() {}
int RunEnv::reserved1() { return 0; }
bool RunEnv::optimize(Net* net) { return graphRewritingNotYetBuilt(net); }
bool RunEnv::finishRun(Net* /*net*/, void* /*arg*/) { return true; }
bool RunEnv::finishPrepare(Net* /*net*/, TensorMap* /*tensors*/) { return true; }
int RunEnv::reserved2() { return 0; }

}  // namespace arm
}  // namespace face_roi
