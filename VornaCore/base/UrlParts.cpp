// UrlParts: libcurl's URL API behind the address checks of the self-updater.
#include "VornaCore/base/UrlParts.h"

#include <curl/curl.h>

#include <memory>

namespace vorna::UrlParts {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<Parts> read(std::string_view text) {
    // libcurl takes C strings, and a NUL inside would silently shorten the address it checks.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, CURLU_URLDECODE) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    Parts parts{std::string(text.substr(0, text.find(':'))), host};
    curl_free(host);
    return parts;
}

}  // namespace vorna::UrlParts
