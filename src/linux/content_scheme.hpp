#pragma once
// The interface's files, served from memory under the content scheme.
#include <webkit2/webkit2.h>

#include <string>

#include "core/assets.hpp"

namespace tavrilon::gtk {

// Serves `assets` (which must outlive `context`) as a secure, CORS-enabled
// scheme of `context`.
void register_content_scheme(WebKitWebContext* context, const AssetTable& assets);

// Loads the document at `url` (under the content scheme) in `view` with its
// bytes handed over at once, so its arrival does not wait on this process's
// main loop. False where it cannot be found.
bool load_document(WebKitWebView* view, const AssetTable& assets, const std::string& url);

}  // namespace tavrilon::gtk
