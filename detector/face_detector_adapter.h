// The filter's view of the face detector: one small object with a virtual init and detect, and the
// FaceBox records it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "extension/host_api.h"

// One detected face in frame pixels.
struct FaceBox {
  int32_t x1;  // left
  int32_t y1;  // top
  int32_t x2;  // right
  int32_t y2;  // bottom
  float score;  // lists of boxes are ordered by it, highest first
};

// The face detector proper (network, output decoding, overlap suppression, tracker).
// MISSING: not part of the library yet; see FaceDetectorAdapter::init.
class FaceDetector;

// Owned by the filter. Virtual operations in this order: destructor (complete, deleting), init,
// detect.
class FaceDetectorAdapter {
 public:
  // The objectness above which an output row of the network becomes a candidate box.
  static constexpr float kDetectionThreshold = 0.55f;
  // Longest list detect returns.
  static constexpr size_t kMaxFaces = 3;

  FaceDetectorAdapter();
  virtual ~FaceDetectorAdapter();
  FaceDetectorAdapter(const FaceDetectorAdapter&) = delete;
  FaceDetectorAdapter& operator=(const FaceDetectorAdapter&) = delete;

  // Makes a new detector with kDetectionThreshold, replacing any earlier one, and returns whether it is
  // ready. A detector that is not ready finds no faces.
  virtual bool init();

  // Replaces the contents of out with the faces found in the frame that desc describes (the host's
  // contiguous I420 buffer), at most kMaxFaces, best score first, and returns true, also when no face
  // was found. Returns false and leaves out untouched for a null desc or out, a null data pointer, or a
  // size outside 2 to 32768 per side.
  virtual bool detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out);

 protected:
  // Shared with nobody yet; empty while the detector is missing.
  std::shared_ptr<FaceDetector> detector;
};
