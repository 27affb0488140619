// Test doubles for driving layers, networks and the memory planner with small hand-built graphs.
#pragma once

#include <string>
#include <vector>

#include "runtime/core_layers.h"
#include "runtime/fused_activation.h"
#include "runtime/layer.h"
#include "runtime/model_records.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi {
namespace testing_support {

// A node record with storage for its strings. def() points into that storage, so the builder must
// outlive every use of the record it returns and must not change in between.
class NodeBuilder {
 public:
  NodeBuilder(std::string name, std::string type);
  NodeBuilder& io(const std::vector<std::string>& names);
  NodeBuilder& weights(const std::vector<std::string>& names);
  NodeBuilder& param(int index, int32_t value);
  NodeBuilder& paramFloat(int index, float value);
  const NodeDef* def();

 private:
  std::string name_;
  std::string type_;
  std::vector<std::string> io_;
  std::vector<std::string> weights_;
  NodeDef def_{};
};

// What the doubles did, in order: "forward:<name>", "flush", "finishRun", ...
struct EventLog {
  std::vector<std::string> events;
  int count(const std::string& event) const;
};

// A run environment that records its hook calls.
class RecordingRunEnv : public arm::RunEnv {
 public:
  explicit RecordingRunEnv(EventLog* log, bool fp16 = false);
  void flush() override;
  void finishLayer() override;
  void beginPrepare(TensorMap* constants, TensorMap* tensors) override;
  void endPrepare() override;
  bool finishRun(Net* net, void* arg) override;
  bool finishPrepare(Net* net, TensorMap* tensors) override;

  bool finishPrepareResult = true;

 private:
  EventLog* log_;
};

// A layer of any type name with the Layer default shape rule. Its forward logs itself, writes
// `fill` into every element of output 0 in the run precision (when writes is set), records the
// first element of every input it reads, and returns `result`. With applyFused it applies a ReLU
// attached as postOps[0] (a FakeActivation of kind 1) in its store and marks it with `mark`.
class FakeLayer : public Layer {
 public:
  FakeLayer(const NodeDef* node, TensorMap* tensors, TensorMap* constants, EventLog* log,
            int numInputs = -1, int numOutputs = 1);
  int forward(core::RunEnv* env) override;

  int result = 1;
  bool writes = true;
  float fill = 0.0f;
  bool applyFused = false;
  FusedMark mark = FusedMark::Skipped;
  std::vector<float> seen;  // first element of each input, per forward, in input order

 private:
  EventLog* log_;
};

// An activation of the vector level as the kernels see it: built by core::Activation, logs its
// forward and applies ReLU (kind 1) in place in fp32; other kinds only log.
class FakeActivation : public core::Activation {
 public:
  FakeActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants, EventLog* log);
  int forward(core::RunEnv* env) override;

 private:
  EventLog* log_;
};

// A concrete convolution core (the kernels live elsewhere): forward only logs.
class FakeConv : public core::Conv {
 public:
  using core::Conv::Conv;
  int forward(core::RunEnv* env) override;
};

// Concrete stand-ins for the abstract cores whose shape rules the tests exercise.
class TestBinaryOp : public core::BinaryOp {
 public:
  using core::BinaryOp::BinaryOp;
  int forward(core::RunEnv*) override { return 1; }
};
class TestConcat : public core::Concat {
 public:
  using core::Concat::Concat;
  int forward(core::RunEnv*) override { return 1; }
};
class TestPooling : public core::Pooling {
 public:
  using core::Pooling::Pooling;
  int forward(core::RunEnv*) override { return 1; }
};
class TestShuffleSplit2 : public core::ShuffleSplit2 {
 public:
  using core::ShuffleSplit2::ShuffleSplit2;
  int forward(core::RunEnv*) override { return 1; }
};

// Sets a tensor's shape (format 0) for tests.
void shapeTensor(Tensor* tensor, int32_t n, int32_t h, int32_t w, int32_t c);

// A constant with fp32 data in format 1 (owned by the tensor), as a bound weight would look.
Tensor* addConstant(TensorMap* constants, const std::string& name, int32_t n, int32_t h, int32_t w,
                    int32_t c, float value = 0.0f);

}  // namespace testing_support
}  // namespace face_roi
