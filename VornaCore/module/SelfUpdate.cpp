// SelfUpdate: product identities, the manifest reader, the newer-release check and the installed-bundle readers.
#include "VornaCore/module/SelfUpdate.h"

#include "VornaCore/base/AppUpdates.h"
#include "VornaCore/base/Geometry.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UrlParts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace vorna::SelfUpdate {

namespace {

bool isHexDigest(const std::string& text) {
    // The length test pins the text to the 64 digits of a SHA-256. The lambda takes unsigned char
    // because std::isxdigit is undefined for negative values, which a plain char above 127 may
    // have.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lowercasedAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An optional "+" or "-" and digits only; 0 for anything else, as the host's plist may hold any text.
long long decimalLevel(std::string_view text) {
    // The sign is taken off by hand because std::from_chars does not accept a leading "+". Only
    // one is removed, so "+-5" fails the digit test and gives 0.
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    // Emptiness is tested apart, since std::all_of is true for an empty range. Without the digit
    // test std::from_chars would stop at the first other character and read "2x" as 2.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits too many for a long long give 0, not a clamped value. The magnitude is at most the
    // largest long long, so negating it below cannot overflow.
    if (error != std::errc()) return 0;
    return negative ? -value : value;
}

// Gives the level as an integer whichever kind the plist holds; a missing key or any other kind
// gives 0, which is below moduleRequestsLevel.
long long moduleRequestsLevelOf(const InfoPlist::Dictionary& plist) {
    const auto found = plist.find(moduleRequestsKey);
    if (found == plist.end()) return 0;
    if (const auto* integer = std::get_if<std::int64_t>(&found->second)) return *integer;
    // The cast drops the fraction, so 2.9 counts as 2 and 1.9 as 1. NaN fails both comparisons and
    // gives 0.
    if (const auto* real = std::get_if<double>(&found->second)) {
        // A real outside the integers' range has no integer value to compare.
        return *real >= -9.2e18 && *real <= 9.2e18 ? static_cast<long long>(*real) : 0;
    }
    if (const auto* text = std::get_if<std::string>(&found->second)) return decimalLevel(*text);
    return 0;
}

}  // namespace

// Nothing is put between the two parts, so the path must bring its own leading slash.
std::string makerAddress(std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + std::string(path);
}

Product Product::vorna(std::string_view host) {
    // The qualification is needed: inside Product, plain bundleID and feed would name its own
    // members.
    return Product{"Velmo Brisko", std::string(SelfUpdate::bundleID), SelfUpdate::feed(host), "Velmo Vorna"};
}

std::string feed(std::string_view host) { return makerAddress(host, "/apps/vorna/version.json"); }

nlohmann::json Release::toJson() const {
    return {{"version", version}, {"build", build}, {"url", url}, {"sha256", sha256}};
}

// Reads back what toJson wrote. Unlike in parse, a missing build is a failure here, and the
// address and digest are taken as they stand.
std::optional<Release> Release::fromJson(const nlohmann::json& json) {
    auto version = Json::get<std::string>(json, "version");
    auto build = Json::get<std::string>(json, "build");
    auto url = Json::get<std::string>(json, "url");
    auto sha256 = Json::get<std::string>(json, "sha256");
    if (!version || !build || !url || !sha256) return std::nullopt;
    return Release{std::move(*version), std::move(*build), std::move(*url), std::move(*sha256)};
}

std::optional<Release> parse(std::string_view manifest, std::string_view makerHost) {
    const auto json = Json::parse(manifest);
    if (!json || !json->is_object()) return std::nullopt;
    const auto version = Json::get<std::string>(*json, "version");
    const auto url = Json::get<std::string>(*json, "url");
    const auto sha256 = Json::get<std::string>(*json, "sha256");
    if (!version || !url || !sha256) return std::nullopt;
    const auto parts = UrlParts::read(*url);
    // Host names know no case (a DNS name is the same name in any case); the scheme stays exact.
    if (!parts || parts->scheme != "https" || lowercasedAscii(parts->host) != lowercasedAscii(std::string(makerHost))) {
        return std::nullopt;
    }
    // Digits of either case pass; the lower-casing on return lets equal digests compare and hash
    // alike.
    if (!isHexDigest(*sha256)) return std::nullopt;
    // A numeric 57 becomes "57"; the string form is tried first and kept unchanged.
    std::string build = "0";
    if (auto text = Json::get<std::string>(*json, "build")) {
        build = std::move(*text);
    } else if (auto number = Json::get<std::int64_t>(*json, "build")) {
        build = std::to_string(*number);
    }
    return Release{*version, std::move(build), *url, lowercasedAscii(*sha256)};
}

// Either one being newer is enough, so a release with a higher build but an older version passes
// here; check rules that case out itself.
bool isNewer(const Release& release, std::string_view version, std::string_view build) {
    return AppUpdates::isNewer(release.build, build) || AppUpdates::isNewer(release.version, version);
}

Result<std::optional<Release>> check(const Product& product, std::string_view version, std::string_view build,
                                     const Http::Fetch& fetch, std::string_view makerHost) {
    Result<std::string> body = fetch(product.feed);
    if (!body) return body.error();
    // makerHost governs only the archive's address in the manifest, while the manifest itself
    // comes from product.feed. A product made for another host therefore needs that same host
    // passed here.
    const auto release = parse(*body, makerHost);
    if (!release) return Error{"cannot parse response"};
    // An older version is never installed, whatever build number its manifest gives it.
    if (!isNewer(*release, version, build) || AppUpdates::isNewer(version, release->version)) {
        // Success holding an empty optional: being up to date is told apart from an Error.
        return std::optional<Release>();
    }
    return std::optional<Release>(*release);
}

// The order matters: installed tries the names in turn, so the current name wins over the former
// one.
std::vector<std::string> appFiles(const Product& product) {
    std::vector<std::string> files{product.name + ".app"};
    if (product.formerName) files.push_back(*product.formerName + ".app");
    return files;
}

std::optional<Installed> installed(const Product& product, const std::vector<std::filesystem::path>& roots) {
    for (const std::string& file : appFiles(product)) {
        for (const auto& root : roots) {
            const std::string candidate = root.string() + "/" + file;
            const auto plist = InfoPlist::readBundle(candidate);
            // A missing identifier compares unequal too, so a bundle that merely bears the right
            // file name is passed over and the search goes on.
            if (!plist || InfoPlist::string(*plist, "CFBundleIdentifier") != product.bundleID) continue;
            return Installed{candidate, InfoPlist::string(*plist, "CFBundleShortVersionString").value_or("0"),
                             InfoPlist::string(*plist, "CFBundleVersion").value_or("0")};
        }
    }
    return std::nullopt;
}

std::optional<Brisko> brisko(const std::filesystem::path& bundle) {
    const auto plist = InfoPlist::readBundle(bundle);
    if (!plist || InfoPlist::string(*plist, "CFBundleIdentifier") != bundleID) return std::nullopt;
    return Brisko{InfoPlist::string(*plist, "CFBundleShortVersionString").value_or(""),
                  moduleRequestsLevelOf(*plist) >= moduleRequestsLevel};
}

// Only the first copy that installed finds is asked; a copy in a later root is not consulted, even
// when the first one's level is too low.
bool answersModules(const std::vector<std::filesystem::path>& roots) {
    const auto host = installed(Product::vorna(), roots);
    if (!host) return false;
    const auto description = brisko(host->path);
    return description && description->answersModules;
}

std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(executable, error);
    if (error) return std::nullopt;
    // The root folder is its own parent, so the loop must stop once no relative part is left. From
    // "/opt/A.app/Contents/MacOS/a" it tries MacOS, then Contents, then returns "/opt/A.app"; with
    // nested bundles the innermost wins.
    for (std::filesystem::path folder = resolved.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.filename().string().ends_with(".app")) return folder;
    }
    return std::nullopt;
}

RunningCopy runningCopy(std::string_view builtInVersion, std::string_view builtInBuild,
                        const std::filesystem::path& executable) {
    if (auto bundle = enclosingBundle(executable)) {
        // Once a bundle is found the built-in values are not used, even when its plist cannot be
        // read: both texts are then "0".
        const auto plist = InfoPlist::readBundle(*bundle);
        const auto text = [&plist](std::string_view key) {
            return plist ? InfoPlist::string(*plist, key).value_or("0") : std::string("0");
        };
        return RunningCopy{std::move(bundle), text("CFBundleShortVersionString"), text("CFBundleVersion")};
    }
    return RunningCopy{std::nullopt, std::string(builtInVersion), std::string(builtInBuild)};
}

}  // namespace vorna::SelfUpdate

std::size_t std::hash<vorna::SelfUpdate::Product>::operator()(
    const vorna::SelfUpdate::Product& product) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = text(product.name);
    seed = vorna::hashCombine(seed, text(product.bundleID));
    seed = vorna::hashCombine(seed, text(product.feed));
    // Whether a former name exists is mixed in separately, so having none and having an empty one
    // feed different input to the hash, as operator== tells them apart.
    seed = vorna::hashCombine(seed, product.formerName ? 1 : 0);
    if (product.formerName) seed = vorna::hashCombine(seed, text(*product.formerName));
    return seed;
}

// Covers the same four fields as operator==, so equal releases get equal hashes; a field added to
// Release belongs here too if it is to tell hashes apart.
std::size_t std::hash<vorna::SelfUpdate::Release>::operator()(
    const vorna::SelfUpdate::Release& release) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = text(release.version);
    seed = vorna::hashCombine(seed, text(release.build));
    seed = vorna::hashCombine(seed, text(release.url));
    return vorna::hashCombine(seed, text(release.sha256));
}
