/*
 * Gives the arm run environment its behaviour: the hooks around preparation and runs are empty or
 * return a constant, and only optimize does work, by handing the network to optimizeGraph.
 */
#include "runtime/run_env.h"

#include "runtime/graph_rewrite.h"

namespace face_roi {

namespace core {
RunEnv::~RunEnv() = default;
}  // namespace core

namespace arm {

RunEnv::~RunEnv() = default;
int RunEnv::backendKind() { return kBackendKind; }
void RunEnv::flush() {}
void RunEnv::finishLayer() {}
void RunEnv::beginPrepare(TensorMap* /*constants*/, TensorMap* /*tensors*/) {}
void RunEnv::endPrepare() {}
int RunEnv::reserved1() { return 0; }
bool RunEnv::optimize(Net* net) { return optimizeGraph(this, net); }
bool RunEnv::finishRun(Net* /*net*/, void* /*arg*/) { return true; }
// True is the neutral value here: Net::prepare ANDs it in, so false would fail every preparation.
bool RunEnv::finishPrepare(Net* /*net*/, TensorMap* /*tensors*/) { return true; }
int RunEnv::reserved2() { return 0; }

}  // namespace arm
}  // namespace face_roi
