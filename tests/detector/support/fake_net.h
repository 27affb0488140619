// A stand-in network for the detector's tests: it records what the detector hands it and gives the
// output rows a test sets, in single or half precision, or fails its preparation or its run.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/net.h"

namespace fake {

struct NetScript {
  std::vector<float> rows;  // the output the next run gives (its element count is the output's size)
  bool half = false;        // run in half precision
  bool prepareFails = false;
  bool runFails = false;
  int runs = 0;
  std::vector<uint8_t> lastInput;     // the 8-bit input of the last run
  std::vector<float> lastNormalised;  // its normalised copy, as single precision
};

// The script every FakeNet follows (tests run one at a time).
NetScript& script();

class FakeNet : public face_roi::Net {
 public:
  FakeNet();
  bool prepare(face_roi::TensorMap* constants, face_roi::TensorMap* tensors) override;
  bool run(void* arg) override;
};

// A FaceNetFactory.
face_roi::Net* makeFakeNet();

// n rows of 16 values, all zero (objectness 0: no candidate).
std::vector<float> emptyRows(int n = 1008);
// Sets row i to a box of centre (cx, cy) and size (w, h) in letterbox pixels, objectness obj and face
// probability prob.
void setRow(std::vector<float>* rows, int i, float cx, float cy, float w, float h, float obj, float prob);

}  // namespace fake
