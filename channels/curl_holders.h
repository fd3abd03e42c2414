// Owners of the libcurl objects the cloud transfers make: an easy handle, a header list and a
// text libcurl allocated (an escaped value), freed on every return.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace tiro_curl {

struct EasyCleanup { void operator()(CURL* p) const { curl_easy_cleanup(p); } };
struct SlistFree { void operator()(curl_slist* p) const { curl_slist_free_all(p); } };
struct TextFree { void operator()(char* p) const { curl_free(p); } };

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using TextPtr = std::unique_ptr<char, TextFree>;

}  // namespace tiro_curl
