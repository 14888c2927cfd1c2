// Http: GET over HTTP(S) with libcurl, accepting status 200 only (or handing back the status), and the fetch
// function callers are handed.
#pragma once

#include "VornaCore/base/Result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::Http {

struct Options {
    std::chrono::milliseconds connectTimeout{15'000};
    /// A transfer fails when fewer than `lowSpeedBytes` bytes per second arrive for `lowSpeedSeconds`
    /// seconds in a row: a stalled server is given up on, a slow but moving download is not.
    long lowSpeedBytes = 1;
    std::chrono::seconds lowSpeedSeconds{15};
    /// A limit on the whole transfer; absent for downloads, whose length is unknown in advance.
    std::optional<std::chrono::milliseconds> totalTimeout;
    std::string userAgent = "VelmoVorna";
    /// Further request headers as (name, value).
    std::vector<std::pair<std::string, std::string>> headers;
    /// A PEM bundle of the certificates to trust; absent means the system's store.
    std::optional<std::filesystem::path> caFile;
    /// The largest body accepted; a longer one fails the request.
    std::optional<std::size_t> maxBodyBytes;
    /// Speaks https only, also when following a redirect: for what must not travel in the clear (an update that
    /// a redirect to plain http would let anyone on the way replace).
    bool httpsOnly = false;
};

/// Fetches a URL's body; handed to components so tests can pass a fake.
using Fetch = std::function<Result<std::string>(const std::string& url)>;

/// What a server answered: its final status, and the body when that status is 200 (else empty).
struct Answer {
    long status = 0;
    std::string body;
};

/// GETs the URL as `get` does, but an answer of any status is a value, so a caller can tell a server's
/// refusal from a transfer that failed; errors are only for the transfer (no connection, TLS, time-out, a
/// body over `maxBodyBytes`, a bad header).
Result<Answer> exchange(const std::string& url, const Options& options = {});

/// GETs the URL and returns the body when the final status is 200. Only http and https are spoken (https only
/// with `Options::httpsOnly`), also when following a redirect (at most 5). Errors name the URL and the status or
/// the transfer's failure.
Result<std::string> get(const std::string& url, const Options& options = {});

/// GETs the URL into a new file at `destination`, which must not exist yet; on any failure the file is
/// removed again. Same rules and limits as `get`.
Status download(const std::string& url, const std::filesystem::path& destination, const Options& options = {});

/// A `Fetch` that calls `get` with these options.
Fetch fetcher(Options options = {});

}  // namespace vorna::Http
