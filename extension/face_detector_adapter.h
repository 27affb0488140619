// The filter's view of the face detector: one small object with a virtual init and detect. It is the
// one bridge from the host's frame description to the detector's image view.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "detector/face_box.h"
#include "extension/host_api.h"

class FaceDetector;  // detector/face_detector.h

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
  // ready (its network was built). A detector that is not ready finds no faces.
  virtual bool init();

  // Replaces the contents of out with the faces found in the frame that desc describes (the host's
  // contiguous I420 buffer), at most kMaxFaces, best score first, and returns true, also when no face
  // was found. Returns false and leaves out untouched for a null desc or out, a null data pointer, or a
  // size outside 2 to 32768 per side.
  virtual bool detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out);

 protected:
  // Shared ownership: the detector lives until its last owner lets go. Empty until init.
  std::shared_ptr<FaceDetector> detector;
};
