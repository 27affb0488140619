// Shared by the embedded network's tests in both precisions: building the network quietly, feeding it a
// letterboxed picture the way the detector does (byte * (1 / 255) into "input"), reading "output", and
// the comparison against a reference with per-column bounds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/convert.h"
#include "runtime/embedded_net.h"
#include "runtime/net.h"
#include "tests/model/reference_fixture.h"
#include "tests/runtime/fixtures/net_fixtures.h"

namespace face_roi {
namespace testing_support {

constexpr int kRows = 1008;
constexpr int kRowValues = 16;
constexpr int kInputBytes = 128 * 128 * 3;

// Builds the embedded network; what the loader printed goes to printed.
inline std::unique_ptr<Net> buildNet(std::string* printed = nullptr) {
  ::testing::internal::CaptureStdout();
  std::unique_ptr<Net> net(buildEmbeddedNet(0));
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = out;
  return net;
}

// Normalises the bytes into the graph input in the network's run precision.
inline bool feed(Net* net, const uint8_t* rgb) {
  Tensor& input = net->tensors["input"];
  const bool fp16 = net->env->fp16;
  void* data = input.buffers[fp16 ? kDataFp16 : kDataFp32];
  if (data == nullptr) data = input.allocateBuffer(fp16 ? kDataFp16 : kDataFp32, kInputBytes);
  if (data == nullptr) return false;
  for (int i = 0; i < kInputBytes; ++i) {
    const float v = static_cast<float>(rgb[i]) * (1.0f / 255.0f);
    if (fp16) {
      static_cast<uint16_t*>(data)[i] = fp32ToFp16RoundNearest(v);
    } else {
      static_cast<float*>(data)[i] = v;
    }
  }
  return true;
}

// One inference: prepare (once), feed, run, read the output as floats.
inline std::vector<float> infer(Net* net, const uint8_t* rgb) {
  net->prepare();
  EXPECT_TRUE(net->ready);
  if (!feed(net, rgb)) return {};
  EXPECT_TRUE(net->run(nullptr));
  const Tensor& out = net->tensors["output"];
  EXPECT_EQ(std::vector<int32_t>(out.dims, out.dims + 4), (std::vector<int32_t>{1, 1, kRows, kRowValues}));
  std::vector<float> values(kRows * kRowValues);
  if (net->env->fp16) {
    const auto* data = static_cast<const uint16_t*>(out.buffers[kDataFp16]);
    if (data == nullptr) return {};
    convertFp16ToFp32(data, values.data(), values.size());
  } else {
    const auto* data = static_cast<const float*>(out.buffers[kDataFp32]);
    if (data == nullptr) return {};
    std::copy(data, data + values.size(), values.begin());
  }
  return values;
}

// The output's columns have their own scales (box pixels up to about 150, probabilities up to 1), so
// each is bounded by a fraction of its own largest reference magnitude, but of at least 1: a
// probability column whose values are all tiny (no object anywhere) is still measured on the scale of
// a probability. Returns the largest error as that fraction.
inline double compareColumns(const std::vector<float>& got, const std::vector<float>& want, double bound,
                             const std::string& what) {
  EXPECT_EQ(got.size(), want.size()) << what;
  if (got.size() != want.size()) return 1e30;
  double worst = 0.0;
  int failures = 0;
  for (int col = 0; col < kRowValues; ++col) {
    double scale = 0.0;
    for (int row = 0; row < kRows; ++row) scale = std::max(scale, std::fabs(double(want[row * kRowValues + col])));
    scale = std::max(scale, 1.0);
    for (int row = 0; row < kRows; ++row) {
      const size_t i = static_cast<size_t>(row) * kRowValues + col;
      const double err = std::fabs(double(got[i]) - double(want[i])) / scale;
      worst = std::max(worst, err);
      if (!(err <= bound) && ++failures <= 5) {
        ADD_FAILURE() << what << ": row " << row << " value " << col << ": " << got[i] << " against "
                      << want[i] << " (column scale " << scale << ")";
      }
    }
  }
  return worst;
}

// Dumps the first layer whose output shares another tensor's planned block during one inference,
// and checks what the dump printed and that it left the output as it was: in its layout, in the
// block, with no buffer of the other precision put into it (such a tensor frees none, so one put
// there would be lost).
inline void checkDumpOfAPlannedOutput(Net* net) {
  net->prepare();
  Layer* dumped = nullptr;
  for (Layer* layer : net->layers) {
    if (!layer->skipped && !layer->computedByProducer && layer->outputs[0]->sharedBuffer) {
      dumped = layer;
      break;
    }
  }
  ASSERT_NE(dumped, nullptr);
  const Tensor& out = *dumped->outputs[0];
  net->dump = true;
  net->dumpNames = {dumped->name};
  std::vector<uint8_t> rgb(fixture::kInputBytes);
  EXPECT_TRUE(fixture::referenceInput(0, rgb.data()));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(feed(net, rgb.data()));
  EXPECT_TRUE(net->run(nullptr));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const bool fp16 = net->env->fp16;
  const std::string head = dumped->name + ":" + dumped->type + "_" + dumped->signature + " output0(n:" +
                           std::to_string(out.dims[0]) + ", c:" + std::to_string(out.dims[3]) +
                           ", h:" + std::to_string(out.dims[1]) + ", w:" + std::to_string(out.dims[2]) +
                           "):\n" + (fp16 ? "fp16 tensor format: 0\n" : "fp32 tensor format: 1\n");
  EXPECT_EQ(printed.compare(0, head.size(), head), 0) << printed.substr(0, 200);
  EXPECT_EQ(out.format, kFormatChannelsLast);
  EXPECT_TRUE(out.sharedBuffer);
  EXPECT_EQ(out.buffers[fp16 ? kDataFp32 : kDataFp16], nullptr);
  net->dump = false;
}

// The reference fixture of tests/model/ (PyTorch fp32 outputs of three fixed inputs). Returns the
// largest error as a fraction of the column scale.
inline double checkReferenceFixture(Net* net, double bound) {
  std::vector<uint8_t> rgb(fixture::kInputBytes);
  double worst = 0.0;
  for (int i = 0; i < fixture::kReferenceInputCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(fixture::referenceInput(i, rgb.data()));
    EXPECT_EQ(fixture::fnv1a(rgb.data(), fixture::kInputBytes), fixture::kReferenceInputHashes[i]);
    std::vector<float> want(fixture::kOutputValues);
    for (int v = 0; v < fixture::kOutputValues; ++v) {
      want[v] = fixture::referenceOutput(i, v / kRowValues, v % kRowValues);
    }
    worst = std::max(worst, compareColumns(infer(net, rgb.data()), want, bound,
                                           "reference input " + std::to_string(i)));
  }
  return worst;
}

// The face fixture's outputs were computed from one version of the model tables; retrained tables
// make them stale, and a stale fixture would check nothing: the test fails, naming the command that
// makes them anew.
#define ASSERT_FACE_FIXTURE_CURRENT()                                                             \
  do {                                                                                            \
    ASSERT_EQ(::face_roi::fixture::tablesDigest(), ::face_roi::fixture::kFaceTablesDigest)        \
        << "the model tables changed since the face fixture was made: regenerate it with "        \
           "/usr/bin/python3 tests/runtime/fixtures/make_net_fixtures.py";                        \
  } while (0)

// The letterboxed face pictures of fixtures/ against the interpreter's outputs for them.
inline double checkFacePictures(Net* net, double bound) {
  double worst = 0.0;
  for (int i = 0; i < fixture::kFacePictureCount; ++i) {
    const fixture::FacePicture& picture = fixture::kFacePictures[i];
    SCOPED_TRACE(picture.name);
    const std::vector<uint8_t> rgb = fixture::decodeBase64(picture.rgbBase64);
    const std::vector<uint8_t> raw = fixture::decodeBase64(picture.outputBase64);
    EXPECT_EQ(rgb.size(), static_cast<size_t>(kInputBytes));
    EXPECT_EQ(raw.size(), sizeof(float) * kRows * kRowValues);
    if (rgb.size() != static_cast<size_t>(kInputBytes) || raw.size() != sizeof(float) * kRows * kRowValues) {
      continue;
    }
    std::vector<float> want(raw.size() / sizeof(float));
    std::memcpy(want.data(), raw.data(), raw.size());
    worst = std::max(worst, compareColumns(infer(net, rgb.data()), want, bound, picture.name));
  }
  return worst;
}

}  // namespace testing_support
}  // namespace face_roi
