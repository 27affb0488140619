// The run environment a network is built for: run precision, options, the backend kind whose layer
// factories are used, and the hooks the network calls around preparation and every run.
#pragma once

namespace face_roi {

class Net;        // runtime/net.h
class TensorMap;  // runtime/tensor.h

namespace core {

class RunEnv {
 public:
  RunEnv() = default;
  RunEnv(const RunEnv&) = delete;
  RunEnv& operator=(const RunEnv&) = delete;

  // Virtual slots, in this order.
  virtual ~RunEnv();
  // Index of the layer registry whose factories build layers for this environment.
  virtual int backendKind() = 0;
  // Called by Net::run after every 8th list position.
  virtual void flush() = 0;
  // Called by Net::run after a timed forward.
  virtual void finishLayer() = 0;
  // First step of Net::prepare, with the maps exactly as the caller passed them (null allowed).
  virtual void beginPrepare(TensorMap* constants, TensorMap* tensors) = 0;
  // Called by Net::prepare after memory planning.
  virtual void endPrepare() = 0;
  virtual int reserved1() = 0;
  // Graph rewriting, run once by the loader.
  virtual bool optimize(Net* net) = 0;
  // Called at the end of Net::run; the result is ignored there.
  virtual bool finishRun(Net* net, void* arg) = 0;
  // Called at the end of Net::prepare; the result is ANDed into prepare's.
  virtual bool finishPrepare(Net* net, TensorMap* tensors) = 0;
  virtual int reserved2() = 0;

  // No per-layer timing and no dumps even when the network asks for them.
  bool quiet = false;
  // Run in half precision: constants get fp16 buffers, layers compute on fp16 buffers.
  bool fp16 = false;
  // The depthwise layer always takes its generic path.
  bool genericDepthwise = false;
  // The network dumps once after the run instead of after each listed layer.
  bool dumpAtEnd = false;
};

}  // namespace core

namespace arm {

// The only run environment: everything runs synchronously on the calling thread, so its hooks have
// nothing to do.
class RunEnv : public core::RunEnv {
 public:
  static constexpr int kBackendKind = 2;

  RunEnv() = default;
  ~RunEnv() override;
  int backendKind() override;
  void flush() override;
  void finishLayer() override;
  void beginPrepare(TensorMap* constants, TensorMap* tensors) override;
  void endPrepare() override;
  int reserved1() override;
  // Rewrites the graph once, for the loader (runtime/graph_rewrite.h): activations attached to their
  // producers, swish and shuffle-split patterns, element-wise layers in place. Always true.
  bool optimize(Net* net) override;
  bool finishRun(Net* net, void* arg) override;
  bool finishPrepare(Net* net, TensorMap* tensors) override;
  int reserved2() override;
};

}  // namespace arm
}  // namespace face_roi
