/*
 * Builds the embedded network; modes other than 1 and 2 set neither flag.
 */
#include "detector/face_detector.h"

#include "runtime/embedded_net.h"

face_roi::Net* createFaceNet(int32_t kind, int32_t mode) {
  return face_roi::buildEmbeddedNet(kind, mode == 1, mode == 2);
}
