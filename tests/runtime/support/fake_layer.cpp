/*
 * Builds node records, tensors and layers by hand and logs what a run does with them, so tests can
 * check call order and values without real kernels. A NodeBuilder gathers names and parameters,
 * and def() turns them into the raw-pointer record a layer constructor takes. FakeLayer,
 * FakeActivation and RecordingRunEnv append to an EventLog passed in by pointer; sharing one log
 * interleaves their entries in call order, and it must outlive them. FakeLayer can also absorb an
 * attached activation into its own output.
 */
#include "tests/runtime/support/fake_layer.h"

#include <algorithm>
#include <cstring>

#include "runtime/convert.h"

namespace face_roi {
namespace testing_support {

NodeBuilder::NodeBuilder(std::string name, std::string type)
    : name_(std::move(name)), type_(std::move(type)) {}

// Replaces the whole list, so a second call drops the names of the first.
NodeBuilder& NodeBuilder::io(const std::vector<std::string>& names) {
  io_ = names;
  return *this;
}

NodeBuilder& NodeBuilder::weights(const std::vector<std::string>& names) {
  weights_ = names;
  return *this;
}

NodeBuilder& NodeBuilder::param(int index, int32_t value) {
  def_.params[index] = value;
  return *this;
}

// Writes the float's bits into the same params array param() uses, so the later call wins for an
// index.
NodeBuilder& NodeBuilder::paramFloat(int index, float value) {
  setNodeParamFloat(&def_, index, value);
  return *this;
}

// Takes the pointers afresh on each call but always returns the same record, so a later call also
// changes what an earlier caller holds.
const NodeDef* NodeBuilder::def() {
  def_.name = name_.c_str();
  def_.type = type_.c_str();
  // Two names fill slots 0 and 1 and leave null from 2 on, which ends the list. Names beyond
  // kNodeIoCount are dropped.
  for (int i = 0; i < kNodeIoCount; ++i) {
    def_.io[i] = i < static_cast<int>(io_.size()) ? io_[i].c_str() : nullptr;
  }
  for (int i = 0; i < kNodeWeightCount; ++i) {
    def_.weights[i] = i < static_cast<int>(weights_.size()) ? weights_[i].c_str() : nullptr;
  }
  return &def_;
}

int EventLog::count(const std::string& event) const {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// The parameter hides the inherited member of the same name, hence the explicit this.
RecordingRunEnv::RecordingRunEnv(EventLog* log, bool fp16) : log_(log) { this->fp16 = fp16; }
void RecordingRunEnv::flush() { log_->events.push_back("flush"); }
void RecordingRunEnv::finishLayer() { log_->events.push_back("finishLayer"); }
void RecordingRunEnv::beginPrepare(TensorMap*, TensorMap*) { log_->events.push_back("beginPrepare"); }
void RecordingRunEnv::endPrepare() { log_->events.push_back("endPrepare"); }
bool RecordingRunEnv::finishRun(Net*, void*) {
  log_->events.push_back("finishRun");
  return true;
}
bool RecordingRunEnv::finishPrepare(Net*, TensorMap*) {
  log_->events.push_back("finishPrepare");
  return finishPrepareResult;
}

namespace {

// Reads the slot directly without converting, so a tensor that holds data only in the other
// precision yields -1, as a null tensor does.
float firstValue(Tensor* t, bool fp16) {
  if (t == nullptr) return -1.0f;
  if (fp16) {
    const auto* data = static_cast<const uint16_t*>(t->buffers[kDataFp16]);
    return data != nullptr ? fp16ToFp32(data[0]) : -1.0f;
  }
  const auto* data = static_cast<const float*>(t->buffers[kDataFp32]);
  return data != nullptr ? data[0] : -1.0f;
}

}  // namespace

FakeLayer::FakeLayer(const NodeDef* node, TensorMap* tensors, TensorMap* constants, EventLog* log,
                     int numInputs, int numOutputs)
    : log_(log) {
  init(node, tensors, constants, numInputs, numOutputs, true);
}

int FakeLayer::forward(core::RunEnv* env) {
  const bool fp16 = env != nullptr && env->fp16;
  log_->events.push_back("forward:" + name);
  // Inputs are read before the output is written; if both share a buffer, seen still holds the
  // incoming value.
  for (Tensor* in : inputs) seen.push_back(firstValue(in, fp16));
  if (writes && !outputs.empty() && outputs[0] != nullptr) {
    Tensor* out = outputs[0];
    const int64_t n = out->elementCount();
    float value = fill;
    auto* act = applyFused ? fusablePostOp<FakeActivation>(*this, kArmFusableKinds) : nullptr;
    // With an activation to absorb, a fill of -2 is stored as 0 and a fill of 3 stays 3.
    if (act != nullptr) value = std::max(value, 0.0f);
    if (fp16) {
      auto* data = static_cast<uint16_t*>(out->ensureBuffer(kDataFp16));
      if (data == nullptr) return 0;
      std::fill(data, data + n, fp32ToFp16RoundNearest(value));
    } else {
      auto* data = static_cast<float*>(out->ensureBuffer(kDataFp32));
      if (data == nullptr) return 0;
      std::fill(data, data + n, value);
    }
    // Marked only after the store, so a failed buffer request returns 0 with the activation
    // unmarked.
    if (act != nullptr) markFused(act, mark);
  }
  return result;
}

FakeActivation::FakeActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants,
                               EventLog* log)
    : core::Activation(node, tensors, constants), log_(log) {}

int FakeActivation::forward(core::RunEnv* env) {
  log_->events.push_back("forward:" + name);
  if (kind == ActivationKind::ReLU && !inputs.empty() && !outputs.empty() && inputs[0] != nullptr &&
      outputs[0] != nullptr && (env == nullptr || !env->fp16)) {
    const auto* src = static_cast<const float*>(inputs[0]->ensureBuffer(kDataFp32));
    auto* dst = static_cast<float*>(outputs[0]->ensureBuffer(kDataFp32));
    if (src == nullptr || dst == nullptr) return 0;
    const int64_t n = inputs[0]->elementCount();
    // Each element is read before it is written, so source and destination may be one buffer. The
    // count comes from the input, and the output must hold as many.
    for (int64_t i = 0; i < n; ++i) dst[i] = std::max(src[i], 0.0f);
  }
  return 1;
}

int FakeConv::forward(core::RunEnv*) { return 1; }

void shapeTensor(Tensor* tensor, int32_t n, int32_t h, int32_t w, int32_t c) {
  tensor->setDims(n, h, w, c);
  tensor->format = kFormatChannelsLast;
}

Tensor* addConstant(TensorMap* constants, const std::string& name, int32_t n, int32_t h, int32_t w,
                    int32_t c, float value) {
  // Finds or inserts, so a repeated name reshapes the existing tensor and gives it a new buffer.
  Tensor* t = &(*constants)[name];
  t->name = name;
  t->setDims(n, h, w, c);
  t->format = kFormatChannelMajor;
  auto* data = static_cast<float*>(t->allocateBuffer(kDataFp32, static_cast<uint64_t>(t->size)));
  if (data != nullptr) std::fill(data, data + t->size, value);
  return t;
}

}  // namespace testing_support
}  // namespace face_roi
