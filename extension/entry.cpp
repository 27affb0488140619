// Load-time registration of the provider entry with the host.
#include "runtime/load_order.h"
#include "extension/provider.h"
#include "extension/ref_counted_object.h"

void providerEntry() {
  halvora::ExtensionControl* control = getZelmoExtensionControl();
  // The version is declared whatever the control, so the host learns it even when it has no control
  // to offer.
  declareProviderVersion(cadeno::kProviderName, halvora::kProviderVersion);
  if (control == nullptr) return;
  // The provider lives on only through the references the host takes when it keeps it.
  const halvora::Ref<halvora::VideoFilterProvider> provider(
      new cadeno::RefCountedObject<cadeno::CadenoVideoFilterProvider>());
  control->registerProvider(cadeno::kProviderName, &provider);
}

namespace {

// Runs after the layer registry's registerBuiltinLayers (lower priority number, see runtime/load_order.h):
// the host may call providerEntry at once, and the filter it then creates builds the detector's
// network from the registered layers.
__attribute__((constructor(CADENO_INIT_PRIORITY_PROVIDER))) void registerProviderAtLoad() {
  registerProviderEntry(cadeno::kProviderName, &providerEntry);
}

}  // namespace
