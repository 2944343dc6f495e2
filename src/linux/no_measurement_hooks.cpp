// Builds without automation carry no probes.
#include "linux/measurement_hooks.hpp"

namespace tavrilon::gtk {

void install_measurement_hooks(WebKitUserContentManager*, PageSink&, const HostConfig&) {}

unsigned script_hold_ms() { return 0; }

}  // namespace tavrilon::gtk
