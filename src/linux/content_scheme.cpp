/*
 * Answers WebKit's requests for the content scheme from an in-memory asset table, and can also
 * load a document straight into a view. register_content_scheme ties on_content_request to a
 * context; each request is then finished with an error, at once, or later by finish_held. Both
 * paths get their bytes from serve_content.
 */
#include "linux/content_scheme.hpp"

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/measurement_hooks.hpp"

namespace tavrilon::gtk {
namespace {

// Owns one reference to each object until finish_held drops both and deletes the struct.
struct HeldAnswer {
  WebKitURISchemeRequest* request;
  WebKitURISchemeResponse* answer;
};

gboolean finish_held(gpointer data) {
  auto* held = static_cast<HeldAnswer*>(data);
  webkit_uri_scheme_request_finish_with_response(held->request, held->answer);
  g_object_unref(held->answer);
  g_object_unref(held->request);
  delete held;
  return G_SOURCE_REMOVE;
}

bool is_script(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path && std::string_view(path).ends_with(".js");
}

void on_content_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  auto response = serve_content(assets, webkit_uri_scheme_request_get_uri(request));
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, response.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap because WebKit may read it after this callback returns; the free
  // function deletes the vector when the last reference to the bytes goes.
  auto* body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  if (const unsigned hold = script_hold_ms(); hold > 0 && is_script(request)) {
    // The added reference keeps the request alive past this callback. The answer's reference
    // passes to HeldAnswer, so this branch must not release it.
    g_object_ref(request);
    g_timeout_add(hold, finish_held, new HeldAnswer{request, answer});
  } else {
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
  }
  // The answer holds the stream and the stream holds the bytes, so the local references can go
  // even while an answer is waiting.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_content_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kContentScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_content_request,
                                         const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool load_document(WebKitWebView* view, const AssetTable& assets, const std::string& url) {
  auto response = serve_content(assets, url);
  // A prefix test, so a type with parameters such as text/html; charset=utf-8 passes too.
  if (!response || response->content_type.rfind("text/html", 0) != 0) return false;
  // g_bytes_new copies the body, so the load does not depend on response, which dies on return.
  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", url.c_str());
  g_bytes_unref(bytes);
  return true;
}

}  // namespace tavrilon::gtk
