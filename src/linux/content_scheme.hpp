#pragma once
// The interface's files, served from memory under the content scheme.
#include <webkit2/webkit2.h>

#include "core/assets.hpp"

namespace tavrilon::gtk {

// Serves `assets` (which must outlive `context`) as a secure, CORS-enabled
// scheme of `context`.
void register_content_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace tavrilon::gtk
