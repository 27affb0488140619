// The extension's provider: hands out the one video filter of the library, and the load-time entry
// through which the host obtains the provider.
#pragma once

#include <cstdint>

#include "extension/host_api.h"

namespace cadeno {

// The name the provider entry is registered under, and the one filter it hands out.
constexpr const char* kProviderName = "zelmo_video_filters_lumeroid_cadeno";
constexpr const char* kFilterName = "lumeroid_cadeno";
constexpr int32_t kFilterKindVideo = 1;

// Abstract until wrapped in RefCountedObject, which supplies the counting operations.
class CadenoVideoFilterProvider : public halvora::VideoFilterProvider {
 public:
  CadenoVideoFilterProvider() = default;
  ~CadenoVideoFilterProvider() override = default;

  // Keeps control as a plain pointer (the host keeps it alive); null clears it.
  void setExtensionControl(halvora::ExtensionControl* control) override;
  // One entry, {1, "lumeroid_cadeno"}; *count = 1. Either pointer may be null and is then skipped.
  void enumerateFilters(halvora::FilterEntry* out, int32_t* count) override;
  halvora::Ref<halvora::RefCountedInterface> emptyCreatorA(const char* name) override;
  // A new, independent filter for exactly "lumeroid_cadeno" (case-sensitive); empty otherwise.
  halvora::Ref<halvora::VideoFilter> createVideoFilter(const char* name) override;
  halvora::Ref<halvora::RefCountedInterface> emptyCreatorB(const char* name) override;
  void ignoredProviderCall() override;

  halvora::ExtensionControl* extensionControl() const { return control_; }

 private:
  void log(const char* text) const;

  halvora::ExtensionControl* control_ = nullptr;
};

}  // namespace cadeno

// The callback registered with the host at load time: fetches the host's extension control, declares
// the interface version {1, 0, 0} and, when there is a control, creates a provider and registers it.
void providerEntry();
