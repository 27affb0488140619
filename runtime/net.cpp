#include "runtime/net.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/core_layers.h"
#include "runtime/fused_activation.h"
#include "runtime/memory_planner.h"

namespace face_roi {

namespace {

constexpr int32_t kZeroTensorLength = 1024;

// The banner's spelling is what log readers search for; keep it as it is.
constexpr char kPlanFailedBanner[] =
    "\n*********************************Memomy Plan Failed"
    "************************************************";

// Elements of a slot that may be read: the shape's count, or less when the buffer is known to be
// shorter (a view of a smaller tensor, say).
int64_t heldElements(const Tensor& t, int slot, int64_t count) {
  const uint64_t held = t.bufferCounts[slot];
  if (held != 0 && count > 0 && static_cast<uint64_t>(count) > held) return static_cast<int64_t>(held);
  return count;
}

}  // namespace

Net::Net(core::RunEnv* env) : env(env) {
  Tensor& zero = constants[kZeroTensorName];
  zero.name = kZeroTensorName;
  zero.setDims(1, 1, 1, kZeroTensorLength);
  zero.format = kFormatChannelsLast;
  // A failed allocation leaves the tensor without data; prepare then tries again and fails if it must.
  zero.allocateBuffer(kDataFp32, kZeroTensorLength);
}

Net::~Net() {
  for (Layer* layer : layers) delete layer;
  layers.clear();
  tensors.clear();
  constants.clear();
  delete env;
  env = nullptr;
}

bool Net::addLayer(Layer* layer) {
  if (layer == nullptr) return false;
  layer->index = static_cast<int32_t>(layers.size());
  layers.push_back(layer);
  return true;
}

Layer* Net::findLayer(const std::string& name, int* position) {
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] != nullptr && layers[i]->name == name) {
      if (position != nullptr) *position = static_cast<int>(i);
      return layers[i];
    }
  }
  return nullptr;
}

bool Net::prepare(TensorMap* constantsArg, TensorMap* tensorsArg) {
  if (prepared) return true;
  if (env == nullptr) {
    // Nothing can run without an environment; stay unready.
    prepared = true;
    return false;
  }
  env->beginPrepare(constantsArg, tensorsArg);
  TensorMap* constantMap = constantsArg != nullptr ? constantsArg : &constants;
  TensorMap* activationMap = tensorsArg != nullptr ? tensorsArg : &tensors;

  for (Layer* layer : layers) {
    if (layer != nullptr) layer->rewritten = false;
  }

  bool ok = true;
  // Convolutions without a bias share the zero tensor; it must hold a zero for every output channel of
  // the widest one. Done before the precision step so that the fp16 copy covers it too.
  for (Layer* layer : layers) {
    auto* conv = dynamic_cast<core::Conv*>(layer);
    if (conv == nullptr || conv->skipped || conv->weight == nullptr || conv->bias == nullptr) continue;
    if (conv->bias->name != kZeroTensorName) continue;
    ok = ensureZeroTensor(conv->bias, conv->weight->dims[0]) && ok;
  }

  const bool fp16 = env->fp16;
  for (auto& entry : *constantMap) {
    Tensor& constant = entry.second;
    // A failed conversion means a constant missing in the run precision: the layers would read zeros
    // or nothing, so the preparation fails.
    if (fp16) {
      if (constant.buffers[kDataFp16] == nullptr) ok = constant.syncFp16FromFp32() && ok;
    } else {
      if (constant.buffers[kDataFp32] == nullptr) ok = constant.syncFp32FromFp16() && ok;
    }
  }

  totalFlops = 0;
  totalMemoryBytes = 0;
  for (Layer* layer : layers) {
    if (layer == nullptr || layer->skipped) continue;
    // prepare itself goes on past a failed shape inference; the network must not: a layer whose
    // output shape could not be inferred would run on stale or empty shapes.
    ok = layer->reshape() && ok;
    ok = layer->prepare(env) && ok;
    totalFlops += layer->flops;
    totalMemoryBytes += layer->memoryBytes;
  }

  {
    MemoryPlanner planner(this, fp16);
    if (!planner.plan()) std::puts(kPlanFailedBanner);
  }

  env->endPrepare();
  // The closing hook runs whatever the steps before gave, like the opening one.
  const bool finished = env->finishPrepare(this, activationMap);
  const bool result = ok && finished;
  if (result) ready = true;
  prepared = true;
  return result;
}

std::string Net::labelOf(const Layer& layer) const {
  std::string label;
  if (labelMask & 1) label += layer.name;
  if (labelMask & 2) label += ":" + layer.type;
  if (labelMask & 4) label += "_" + layer.signature;
  return label;
}

bool Net::run(void* arg) {
  if (!ready || env == nullptr) {
    std::puts("Not ready to run!");
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < layers.size(); ++i) {
    Layer* layer = layers[i];
    // The marks may appear during this loop: a producer's kernel marks the activation it applied.
    if (layer == nullptr || !runsItself(*layer)) continue;

    const std::string label = (profile || dump) ? labelOf(*layer) : std::string();
    const bool timed = profile && !env->quiet;
    std::chrono::steady_clock::time_point start;
    if (timed) start = std::chrono::steady_clock::now();

    // Every layer runs even after a failure; the result only records it.
    const bool done = layer->forward(env) == 1;
    ok = ok && done;

    if (timed) {
      env->finishLayer();
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const double ms =
          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e6;
      const std::string shown = label.empty() ? std::string("Net run") : label.substr(0, 80);
      std::printf("%-80s cost:  %-10fms\n", shown.c_str(), ms);
    }
    if (!env->dumpAtEnd) dumpLayer(layer, label);
    if (i > 0 && i % 8 == 0) env->flush();
  }
  env->finishRun(this, arg);

  if (env->dumpAtEnd && !dumpNames.empty()) {
    Layer* layer = findLayer(dumpNames[0], nullptr);
    if (layer != nullptr) dumpLayer(layer, labelOf(*layer));
  }
  return ok;
}

void Net::dumpLayer(Layer* layer, const std::string& label) {
  if (!dump || layer == nullptr || env == nullptr || env->quiet) return;
  if (!std::count(dumpNames.begin(), dumpNames.end(), layer->name)) return;
  const bool fp16 = env->fp16;

  for (size_t k = 0; k < layer->outputs.size(); ++k) {
    Tensor* out = layer->outputs[k];
    if (out == nullptr) continue;
    // Everything below works on copies: the output itself stays in the plain layout that its readers
    // take raw, and no buffer is put into it (a tensor that shares a planned block frees none, so one
    // installed there would be lost).
    const int slot = fp16 ? kDataFp16 : kDataFp32;
    const int64_t count = out->elementCount();
    const int64_t held = heldElements(*out, slot, count);
    Tensor copy;
    copy.setDims(out->dims);
    copy.format = out->format;
    copy.paddedCount = out->paddedCount;
    Tensor half;  // half precision: the raw data in its own layout, for the file
    half.setDims(out->dims);
    half.format = out->format;
    half.paddedCount = out->paddedCount;
    if (count > 0 && out->buffers[slot] != nullptr &&
        copy.allocateBuffer(kDataFp32, static_cast<uint64_t>(count)) != nullptr) {
      float* dst = static_cast<float*>(copy.buffers[kDataFp32]);
      if (fp16) {
        const auto* src = static_cast<const uint16_t*>(out->buffers[kDataFp16]);
        convertFp16ToFp32(src, dst, static_cast<size_t>(held));
        if (half.allocateBuffer(kDataFp16, static_cast<uint64_t>(count)) != nullptr) {
          std::memcpy(half.buffers[kDataFp16], src, static_cast<size_t>(held) * sizeof(uint16_t));
        }
      } else {
        std::memcpy(dst, out->buffers[kDataFp32], static_cast<size_t>(held) * sizeof(float));
      }
    }

    std::printf("%s output%d(n:%d, c:%d, h:%d, w:%d):\n", label.c_str(), static_cast<int>(k),
                out->dims[0], out->dims[3], out->dims[1], out->dims[2]);

    std::FILE* file = std::fopen("dump_node.bin", "wb");
    // One line names the layout of the data the file receives.
    if (fp16) {
      const uint16_t* data = half.buffers[kDataFp16] != nullptr
                                 ? half.dataFp16(kFormatChannelsLast, false, false, false)
                                 : nullptr;
      std::printf("fp16 tensor format: %d\n", half.format);
      const int64_t n = half.elementCount();
      if (file != nullptr && data != nullptr && n > 0) {
        std::fwrite(data, sizeof(uint16_t), static_cast<size_t>(n), file);
      }
      copy.dataFp32(kFormatChannelMajor, false, false, false);
    } else {
      const float* data = copy.dataFp32(kFormatChannelMajor, false, false, false);
      std::printf("fp32 tensor format: %d\n", copy.format);
      const int64_t n = copy.elementCount();
      if (file != nullptr && data != nullptr && n > 0) {
        std::fwrite(data, sizeof(float), static_cast<size_t>(n), file);
      }
    }
    if (file != nullptr) std::fclose(file);

    // Rows of dims[2] values of the channel-major copy; rows past its end are not printed.
    const float* rows = static_cast<const float*>(copy.buffers[kDataFp32]);
    const int64_t total = rows != nullptr ? copy.elementCount() : 0;
    const int32_t width = out->dims[2];
    for (int32_t r = dumpRowBegin; r < dumpRowEnd; ++r) {
      if (width < 1) {
        std::putchar('\n');
        continue;
      }
      if (r < 0 || (static_cast<int64_t>(r) + 1) * width > total) break;
      for (int32_t x = 0; x < width; ++x) std::printf("%f,", rows[static_cast<int64_t>(r) * width + x]);
      std::putchar('\n');
    }
  }
  std::putchar('\n');
}

bool Net::clear() {
  for (Layer* layer : layers) delete layer;
  layers.clear();
  tensors.clear();
  constants.clear();
  return true;
}

bool Net::reserved1() { return true; }

void Net::reserved2() {}

}  // namespace face_roi
