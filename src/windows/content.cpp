// The content origin: every request of the web view to it is answered from
// the embedded interface files.
#include <windows.h>

#include <shlwapi.h>

#include "core/assets.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;

// Joins the headers in the form WebView2 takes, each ended by CRLF, the last one too: one header
// "A" with value "b" gives "A: b\r\n".
std::wstring header_lines(const ContentResponse& response) {
  std::string lines;
  for (const auto& [name, value] : response.headers) lines += name + ": " + value + "\r\n";
  return wide(lines);
}

}  // namespace

void WinPlatform::serve_content_requests() {
  const std::wstring filter = wide(std::string(embedded_origin()) + "/*");
  // The event is raised only for addresses that match a filter, so without this line the handler
  // below would not run.
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EventRegistrationToken token;
  pass(ResourceRequested::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
         Com<ICoreWebView2WebResourceRequest> request;
         LPWSTR raw = nullptr;
         // Returning S_OK with no response set leaves the request to the web view's normal
         // handling; the same holds for the origin check below.
         if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw))) return S_OK;
         const std::string uri = take_utf8(raw);
         // The filter is the origin's; anything else is not ours to answer.
         if (origin_of(uri) != embedded_origin() || !environment_) return S_OK;

         auto served = serve_content(config_->assets, uri);
         Com<ICoreWebView2WebResourceResponse> response;
         if (!served) {
           // Only a build without its document gets here.
           environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
         } else {
           // SHCreateMemStream copies the bytes and returns a stream with one reference. adopt
           // takes that reference over, where share would add a second one that nobody releases. A
           // null stream is passed on as a response without a body.
           Com<IStream> body = Com<IStream>::adopt(
               SHCreateMemStream(served->body.data(), static_cast<UINT>(served->body.size())));
           // Held in a named variable so that the buffer behind c_str() lives through the call
           // below.
           const std::wstring headers = header_lines(*served);
           environment_->CreateWebResourceResponse(body.get(), served->status, L"OK", headers.c_str(),
                                                   response.put());
         }
         // response stays empty when its creation failed; the request then gets no answer from
         // here.
         if (response) args->put_Response(response.get());
         return S_OK;
       }),
       [&](auto* handler) { return view_->add_WebResourceRequested(handler, &token); });
}

}  // namespace tavrilon::win
