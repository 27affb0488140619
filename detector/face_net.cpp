#include "detector/face_detector.h"

face_roi::Net* createFaceNet(int32_t kind, int32_t mode) {
  (void)kind;
  (void)mode;
  // MISSING: the loader of the embedded network (face_roi::buildEmbeddedNet) is not in the library
  // yet. Until it is, no network can be built: init reports "Error occur in face detection net
  // creation!" and every detect finds no faces.
  return nullptr;
}
