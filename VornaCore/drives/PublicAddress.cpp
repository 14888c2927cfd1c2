// PublicAddress: the request to the echo service, the check of its answer and the JSON form.
#include "VornaCore/drives/PublicAddress.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/Json.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vorna {

std::string PublicAddress::service(const Defaults* settings) {
    if (settings) {
        if (auto stored = settings->string(serviceKey); stored && !stored->empty()) return *stored;
    }
    return defaultService;
}

std::optional<PublicAddress> PublicAddress::fromBody(const std::string& body, Date now) {
    const auto json = Json::parse(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto ip = Json::get<std::string>(*json, "ip");
    // The address checks below read the text only up to a NUL, and what follows one would be kept and shown.
    if (!ip || ip->find('\0') != std::string::npos) return std::nullopt;
    in6_addr buffer{};
    if (::inet_pton(AF_INET, ip->c_str(), &buffer) != 1 && ::inet_pton(AF_INET6, ip->c_str(), &buffer) != 1) {
        return std::nullopt;
    }
    return PublicAddress{.ip = std::move(*ip), .date = now};
}

std::optional<PublicAddress> PublicAddress::fetch(const Request& request, Date now) {
    Http::Options options;
    options.connectTimeout = request.totalTimeout;
    options.totalTimeout = request.totalTimeout;
    options.userAgent = "VelmoVorna";
    options.maxBodyBytes = 64 * 1024;
    if (request.caFile) options.caFile = *request.caFile;
    const auto body = Http::get(request.service, options);
    if (!body) return std::nullopt;
    return fromBody(*body, now);
}

nlohmann::json PublicAddress::toJson() const {
    return {{"ip", ip}, {"date", Json::encodeDate(date, Json::DateForm::iso8601)}};
}

std::optional<PublicAddress> PublicAddress::fromJson(const nlohmann::json& json) {
    auto ip = Json::get<std::string>(json, "ip");
    const auto date = Json::getDate(json, "date", Json::DateForm::iso8601);
    if (!ip || !date) return std::nullopt;
    return PublicAddress{.ip = std::move(*ip), .date = *date};
}

}  // namespace vorna
