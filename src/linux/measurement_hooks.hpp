#pragma once
// Probes for the benchmarks and tests. Only automation builds carry them
// (measurement_hooks.cpp); other builds link a version that adds nothing.
#include <webkit2/webkit2.h>

#include "core/bridge/page.hpp"
#include "core/host_config.hpp"

namespace tavrilon::gtk {

// Adds the probes that the environment asks for to `content`; replies go to
// `sink`, which must outlive the web view.
void install_measurement_hooks(WebKitUserContentManager* content, PageSink& sink,
                               const HostConfig& config);

// How long the content handler holds back its answers for scripts, so that a
// test can look at the document as it is before its script runs: the
// milliseconds in TAVRILON_HOLD_SCRIPT_MS, and always 0 in other builds.
unsigned script_hold_ms();

}  // namespace tavrilon::gtk
