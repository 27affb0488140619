/*
 * Answers the host's requests by listing one video filter and building a new instance when asked
 * for it by name. The stored control is used here only for logging, so listing and creation also
 * work before it is set.
 */
#include "extension/provider.h"

#include <cstring>

#include "extension/ref_counted_object.h"
#include "extension/video_filter.h"

namespace cadeno {

namespace {
constexpr int32_t kLogLevel = 1;
}  // namespace

void CadenoVideoFilterProvider::setExtensionControl(halvora::ExtensionControl* control) {
  // Stored before logging, so the message goes to the new control; after null, log does nothing.
  control_ = control;
  log("CadenoVideoFilterProvider: sdk setExtensionControl for provider");
}

void CadenoVideoFilterProvider::enumerateFilters(halvora::FilterEntry* out, int32_t* count) {
  if (count != nullptr) *count = 1;
  // Needs room for one entry.
  if (out != nullptr) {
    out[0].kind = kFilterKindVideo;
    out[0].name = kFilterName;
  }
}

halvora::Ref<halvora::RefCountedInterface> CadenoVideoFilterProvider::emptyCreatorA(const char*) {
  return {};
}

halvora::Ref<halvora::VideoFilter> CadenoVideoFilterProvider::createVideoFilter(const char* name) {
  // Null is tested first because strcmp requires a valid string.
  if (name == nullptr || std::strcmp(name, kFilterName) != 0) return {};
  log("CadenoVideoFilterProvider: createVideoFilter");
  return halvora::Ref<halvora::VideoFilter>(new RefCountedObject<CadenoVideoFilter>());
}

halvora::Ref<halvora::RefCountedInterface> CadenoVideoFilterProvider::emptyCreatorB(const char*) {
  return {};
}

void CadenoVideoFilterProvider::ignoredProviderCall() {}

void CadenoVideoFilterProvider::log(const char* text) const {
  if (control_ != nullptr) control_->log(kLogLevel, text);
}

}  // namespace cadeno
