// libcurl is loaded on its first call rather than with the program: a launch makes no transfer
// before its window shows its counts, and the library brings a dozen others with it. These are
// the library's own entry points, each handing on to the loaded library; with no library every
// call fails as curl's own calls fail.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/VIZidivuviv/HVLogger.h"

#include <dlfcn.h>

#include <cstdarg>
#include <string>
#include <type_traits>

namespace {

// The library's functions as pointers. A null entry means the function could not be had, so each
// wrapper below tests its entry before calling through it.
struct Curl {
    CURLcode (*globalInit)(long) = nullptr;
    curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    void (*free)(void*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*urlCleanup)(CURLU*) = nullptr;
    CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
};

// The static local is initialised once, even when several threads make the first call together. A
// failed load is kept as well: the error is logged once and later calls find the empty table
// without trying again.
const Curl& curl() {
    static const Curl loaded = [] {
        Curl c;
        // RTLD_NOW resolves the library's undefined functions here, so an unmet one fails the load
        // and not a later transfer. RTLD_LOCAL keeps its symbols out of the global scope, where
        // the functions below carry the same names. The handle is never closed, because the table
        // points into the library for the rest of the process.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            VIZidivuviv::HVLogger("Mornex", "Network").error(std::string("libcurl could not be loaded: ") + dlerror());
            return c;
        }
        auto bind = [library](auto& entry, const char* name) {
            // The cast takes its type from the field being filled, so the field's declaration must
            // match the named function. A name that is not found leaves just that entry null.
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        };
        bind(c.globalInit, "curl_global_init");
        bind(c.versionInfo, "curl_version_info");
        bind(c.easyInit, "curl_easy_init");
        bind(c.easySetopt, "curl_easy_setopt");
        bind(c.easyPerform, "curl_easy_perform");
        bind(c.easyGetinfo, "curl_easy_getinfo");
        bind(c.easyReset, "curl_easy_reset");
        bind(c.easyCleanup, "curl_easy_cleanup");
        bind(c.easyStrerror, "curl_easy_strerror");
        bind(c.slistAppend, "curl_slist_append");
        bind(c.slistFreeAll, "curl_slist_free_all");
        bind(c.free, "curl_free");
        bind(c.url, "curl_url");
        bind(c.urlCleanup, "curl_url_cleanup");
        bind(c.urlGet, "curl_url_get");
        bind(c.urlSet, "curl_url_set");
        return c;
    }();
    return loaded;
}

// Hands a call on to the library's `entry` with its one argument after `key`: a long, a
// curl_off_t, a pointer or a callback, each one machine word passed as such on the platforms
// this is built for.
template <class Key>
CURLcode handOn(CURLcode (*entry)(CURL*, Key, ...), CURL* handle, Key key, va_list arguments) {
    // The word is passed on without being interpreted: a long of 1 and a pointer take the same
    // path, and the library reads it by the type that the key implies.
    void* value = va_arg(arguments, void*);
    return entry ? entry(handle, key, value) : CURLE_FAILED_INIT;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const auto& c = curl();
    return c.globalInit ? c.globalInit(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion age) {
    const auto& c = curl();
    if (c.versionInfo) return c.versionInfo(age);
    // Callers get a usable record and not null: the version reads "unavailable" and the other
    // fields are zero or null. Static storage keeps it valid after the return.
    static curl_version_info_data none{};
    static char unknown[] = "unavailable";
    none.version = unknown;
    return &none;
}

CURL* curl_easy_init() {
    const auto& c = curl();
    return c.easyInit ? c.easyInit() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    // C++ cannot pass `...` on to another variadic function, so the argument travels as a va_list.
    // The result is held in a variable because va_end has to run before the return.
    const CURLcode result = handOn(curl().easySetopt, handle, option, arguments);
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto& c = curl();
    return c.easyPerform ? c.easyPerform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    // The argument is the address of the caller's variable, which the library fills directly; when
    // the entry is null that variable stays as it was.
    const CURLcode result = handOn(curl().easyGetinfo, handle, info, arguments);
    va_end(arguments);
    return result;
}

void curl_easy_reset(CURL* handle) {
    if (const auto& c = curl(); c.easyReset) c.easyReset(handle);
}

void curl_easy_cleanup(CURL* handle) {
    if (const auto& c = curl(); c.easyCleanup) c.easyCleanup(handle);
}

// The fallback text is the same for every code and, being a literal, needs no freeing.
const char* curl_easy_strerror(CURLcode code) {
    const auto& c = curl();
    return c.easyStrerror ? c.easyStrerror(code) : "libcurl could not be loaded";
}

// Null means failure, as with curl itself, and the old list is not freed: a caller that overwrites
// its only pointer with the result loses that list.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const auto& c = curl();
    return c.slistAppend ? c.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const auto& c = curl(); c.slistFreeAll) c.slistFreeAll(list);
}

// Strings that curl allocates, such as those from curl_url_get, have to go back through the
// library's own free function.
void curl_free(void* pointer) {
    if (const auto& c = curl(); c.free) c.free(pointer);
}

CURLU* curl_url() {
    const auto& c = curl();
    return c.url ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (const auto& c = curl(); c.urlCleanup) c.urlCleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    const auto& c = curl();
    // The fallback leaves `*part` unset, so the code must be checked before the string is read.
    return c.urlGet ? c.urlGet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    const auto& c = curl();
    return c.urlSet ? c.urlSet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

} // extern "C"
