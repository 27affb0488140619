/*
 * Plays back a script in place of a network. A test fills the shared NetScript, the constructor
 * copies its precision into the environment, and run stores the input it was given in the script
 * and writes the scripted rows out as the output tensor. The half flag must therefore be set
 * before the FakeNet is built, while rows and runFails are read anew at each run.
 */
#include "tests/detector/support/fake_net.h"

#include <cstring>

#include "runtime/convert.h"
#include "runtime/run_env.h"

namespace fake {

NetScript& script() {
  static NetScript s;
  return s;
}

FakeNet::FakeNet() : Net(new face_roi::arm::RunEnv()) {
  env->fp16 = script().half;
  inputNames.push_back("input");
  outputNames.push_back("output");
  tensors["input"];
}

bool FakeNet::prepare(face_roi::TensorMap*, face_roi::TensorMap*) {
  // The outcome is fixed by the first call; changing prepareFails later has no effect on this
  // object.
  if (!prepared) {
    prepared = true;
    ready = !script().prepareFails;
  }
  return true;  // as the real network: true after the first call, whatever it gave
}

bool FakeNet::run(void*) {
  NetScript& s = script();
  // Counted before the ready check, so refused runs are included.
  ++s.runs;
  if (!ready) return false;
  face_roi::Tensor& in = tensors["input"];
  const auto* pixels = static_cast<const uint8_t*>(in.buffers[face_roi::kDataU8]);
  s.lastInput.assign(pixels, pixels + 49152);
  s.lastNormalised.resize(49152);
  if (env->fp16) {
    face_roi::convertFp16ToFp32(static_cast<const uint16_t*>(in.buffers[face_roi::kDataFp16]),
                                s.lastNormalised.data(), 49152);
  } else {
    std::memcpy(s.lastNormalised.data(), in.buffers[face_roi::kDataFp32], 49152 * sizeof(float));
  }
  face_roi::Tensor& out = tensors["output"];
  const int32_t n = static_cast<int32_t>(s.rows.size() / 16);
  out.setDims(1, 1, n, 16);
  out.format = 0;
  // The old buffer goes first, because the number of rows may differ between runs.
  out.releaseBuffers();
  if (env->fp16) {
    auto* h = static_cast<uint16_t*>(out.allocateBuffer(face_roi::kDataFp16, s.rows.size()));
    face_roi::convertFp32ToFp16(s.rows.data(), h, s.rows.size());
  } else {
    auto* f = static_cast<float*>(out.allocateBuffer(face_roi::kDataFp32, s.rows.size()));
    std::memcpy(f, s.rows.data(), s.rows.size() * sizeof(float));
  }
  // A scripted failure still leaves the output filled.
  return !s.runFails;
}

face_roi::Net* makeFakeNet() { return new FakeNet(); }

std::vector<float> emptyRows(int n) { return std::vector<float>(static_cast<size_t>(n) * 16, 0.0f); }

// Row i must already exist in rows; values 5 to 14 keep what they held.
void setRow(std::vector<float>* rows, int i, float cx, float cy, float w, float h, float obj, float prob) {
  float* r = rows->data() + static_cast<size_t>(i) * 16;
  r[0] = cx;
  r[1] = cy;
  r[2] = w;
  r[3] = h;
  r[4] = obj;
  r[15] = prob;
}

}  // namespace fake
