// libcurl and libzip, loaded the first time the updater calls them rather
// than when the program starts: with the libraries they bring in, loading
// and initialising them took about 20 ms of every start, before the window.
// The program calls them through these definitions, which forward to the
// library's own; where a library cannot be loaded, each call fails the way
// the library reports a failure, and the updater says so.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <zip.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Library {
  explicit Library(const char* name) : soname(name) {}
  const char* soname;
  void* handle = nullptr;
  std::once_flag once;
};

Library curl_library(TAVRILON_LIBCURL_SONAME);
Library zip_library(TAVRILON_LIBZIP_SONAME);

constexpr const char* kNoCurl = "libcurl (" TAVRILON_LIBCURL_SONAME ") cannot be loaded";
constexpr const char* kNoZip = "libzip (" TAVRILON_LIBZIP_SONAME ") cannot be loaded";

void* symbol(Library& library, const char* name) {
  std::call_once(library.once, [&library] {
    library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) std::fprintf(stderr, "tavrilon: %s\n", dlerror());
  });
  return library.handle ? dlsym(library.handle, name) : nullptr;
}

// The library's own definition of `name`, with the type of ours.
template <typename F>
F* real(Library& library, const char* name, F*) {
  return reinterpret_cast<F*>(symbol(library, name));
}

#define CURL_REAL(name) real(curl_library, #name, &name)
#define ZIP_REAL(name) real(zip_library, #name, &name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  auto* f = CURL_REAL(curl_global_init);
  return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  auto* f = CURL_REAL(curl_easy_init);
  return f ? f() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (auto* f = CURL_REAL(curl_easy_cleanup)) f(curl);
}

// The value's type follows from the option's range: a long, a pointer (data
// or function) or a curl_off_t.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Real = CURLcode(CURL*, CURLoption, ...);
  auto* f = reinterpret_cast<Real*>(symbol(curl_library, "curl_easy_setopt"));
  if (!f) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = f(curl, option, va_arg(args, long));
  else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    result = f(curl, option, va_arg(args, curl_off_t));
  else
    result = f(curl, option, va_arg(args, void*));
  va_end(args);
  return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Real = CURLcode(CURL*, CURLINFO, ...);
  auto* f = reinterpret_cast<Real*>(symbol(curl_library, "curl_easy_getinfo"));
  if (!f) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  const CURLcode result = f(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  auto* f = CURL_REAL(curl_easy_perform);
  return f ? f(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  auto* f = CURL_REAL(curl_easy_strerror);
  return f ? f(code) : kNoCurl;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto* f = CURL_REAL(curl_slist_append);
  return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* f = CURL_REAL(curl_slist_free_all)) f(list);
}

void curl_free(void* p) {
  if (auto* f = CURL_REAL(curl_free)) f(p);
}

CURLU* curl_url() {
  auto* f = CURL_REAL(curl_url);
  return f ? f() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (auto* f = CURL_REAL(curl_url_cleanup)) f(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  auto* f = CURL_REAL(curl_url_set);
  return f ? f(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  auto* f = CURL_REAL(curl_url_get);
  return f ? f(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  auto* f = CURL_REAL(curl_url_strerror);
  return f ? f(code) : kNoCurl;
}

// Without the library no archive is ever opened: only the calls that come
// before one (the error record and the source) need an answer of their own.
void zip_error_init(zip_error_t* error) {
  if (auto* f = ZIP_REAL(zip_error_init)) return f(error);
  *error = zip_error_t{};
}

void zip_error_fini(zip_error_t* error) {
  if (auto* f = ZIP_REAL(zip_error_fini)) f(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  auto* f = ZIP_REAL(zip_error_strerror);
  return f ? f(error) : kNoZip;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int freep, zip_error_t* error) {
  auto* f = ZIP_REAL(zip_source_buffer_create);
  return f ? f(data, length, freep, error) : nullptr;
}

void zip_source_free(zip_source_t* source) {
  if (auto* f = ZIP_REAL(zip_source_free)) f(source);
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  auto* f = ZIP_REAL(zip_open_from_source);
  return f ? f(source, flags, error) : nullptr;
}

void zip_discard(zip_t* zip) { ZIP_REAL(zip_discard)(zip); }

zip_int64_t zip_get_num_entries(zip_t* zip, zip_flags_t flags) { return ZIP_REAL(zip_get_num_entries)(zip, flags); }

int zip_stat_index(zip_t* zip, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return ZIP_REAL(zip_stat_index)(zip, index, flags, stat);
}

int zip_file_get_external_attributes(zip_t* zip, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* opsys,
                                     zip_uint32_t* attributes) {
  return ZIP_REAL(zip_file_get_external_attributes)(zip, index, flags, opsys, attributes);
}

zip_file_t* zip_fopen_index(zip_t* zip, zip_uint64_t index, zip_flags_t flags) {
  return ZIP_REAL(zip_fopen_index)(zip, index, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  return ZIP_REAL(zip_fread)(file, buffer, length);
}

int zip_fclose(zip_file_t* file) { return ZIP_REAL(zip_fclose)(file); }

const char* zip_file_strerror(zip_file_t* file) { return ZIP_REAL(zip_file_strerror)(file); }

const char* zip_strerror(zip_t* zip) { return ZIP_REAL(zip_strerror)(zip); }

}  // extern "C"
