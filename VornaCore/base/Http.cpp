// Http: the libcurl easy interface behind get, download and fetcher.
#include "VornaCore/base/Http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace vorna::Http {

namespace {

// The first call sets libcurl up for the whole process, and callers on other threads wait for it
// to finish. The result is kept, so after a failure every later call gets the same code without a
// second attempt.
CURLcode initialiseCurl() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

// One deleter serves both handle types, the overload being chosen by the pointer's type.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// Hands received bytes on; answers an error to stop the transfer.
using Sink = std::function<Status(const char* data, std::size_t size)>;

// State shared between `perform` and `onData` for one request. The callback can tell libcurl only
// that it stopped, so it leaves the reason here for `perform` to read afterwards. A
// `refusedStatus` of 0 means no refusal.
struct Transfer {
    CURL* curl = nullptr;
    std::optional<std::size_t> maxBodyBytes;
    Sink sink;
    std::size_t received = 0;
    bool statusChecked = false;
    long refusedStatus = 0;
    bool tooLarge = false;
    std::optional<Error> sinkError;
};

// The status is known once the first body bytes arrive, so a refused response is never handed on.
std::size_t onData(char* data, std::size_t, std::size_t size, void* context) {
    Transfer& transfer = *static_cast<Transfer*>(context);
    if (!transfer.statusChecked) {
        transfer.statusChecked = true;
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        // Returning 0 for a block that holds bytes makes libcurl end the transfer with a write
        // error, so the rest of a refused body is not fetched.
        if (status != 200) {
            transfer.refusedStatus = status;
            return 0;
        }
    }
    // Subtracting cannot wrap, because `received` grows only after this check and so stays within
    // the limit, whereas adding `size` first could overflow. With a limit of 100 and 90 received,
    // a block of 10 passes and one of 11 is refused whole, before the sink sees it.
    if (transfer.maxBodyBytes && size > *transfer.maxBodyBytes - transfer.received) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.received += size;
    if (Status written = transfer.sink(data, size); !written) {
        transfer.sinkError = written.error();
        return 0;
    }
    return size;
}

// A line break inside a value would end its header line and let the rest pass as a further header.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Asks the handle for the address it ended at, so it has to run after the transfer and before the
// handle is freed.
std::string statusError(CURL* curl, const std::string& url, long status) {
    std::string message = "GET " + url + " answered with HTTP status " + std::to_string(status);
    const char* finalUrl = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl && url != finalUrl) {
        message += " (redirected to " + std::string(finalUrl) + ")";
    }
    return message;
}

// How a transfer that reached a server ended: the final status, and the message of a refusal.
struct Ending {
    long status = 0;
    std::string refusal;
};

// Header values may hold credentials, so errors name a header but never show its value. An answer of any
// status is an `Ending`; only a transfer that fails is an error.
Result<Ending> perform(const std::string& url, const Options& options, Sink sink) {
    if (hasLineBreak(options.userAgent)) return Error{"GET " + url + ": the User-Agent contains a line break"};
    for (const auto& [name, value] : options.headers) {
        if (hasLineBreak(name) || hasLineBreak(value)) {
            return Error{"GET " + url + ": the request header " + name + " contains a line break"};
        }
    }
    if (CURLcode code = initialiseCurl(); code != CURLE_OK) {
        return Error{std::string("cannot set up libcurl: ") + curl_easy_strerror(code)};
    }
    CurlHandle curl(curl_easy_init());
    if (!curl) return Error{"cannot set up libcurl for " + url};

    HeaderList headers;
    for (const auto& [name, value] : options.headers) {
        // On failure the append returns null and leaves the old list alone, so `headers` still
        // owns and frees what was built so far.
        curl_slist* extended = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!extended) return Error{"GET " + url + ": out of memory for the request headers"};
        if (!headers) headers.reset(extended);  // appending to a list keeps its head
    }

    // libcurl gets a plain pointer to this object, which therefore has to stay in place until
    // `curl_easy_perform` returns.
    Transfer transfer{curl.get(), options.maxBodyBytes, std::move(sink)};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // A signal would reach any thread of the process; with the threaded resolver libcurl needs none.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Without these a URL or a redirect could reach file:// or any other protocol libcurl speaks.
    const char* protocols = options.httpsOnly ? "https" : "http,https";
    // The results are checked here because going on after a failure would run the request without
    // the limit.
    if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols) != CURLE_OK) {
        return Error{std::string("cannot limit libcurl to ") + protocols};
    }
    // libcurl does not pass on the body of a redirect it follows, so the status `onData` checks is
    // that of the last answer.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // libcurl reads 0 as its own default connect timeout, not as no waiting at all.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedSeconds.count()));
    if (options.totalTimeout) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout->count()));
    }
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (options.caFile) {
        // The bundle replaces the system's store, so the certificate folder libcurl was built with goes too.
        if (curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile->c_str()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) != CURLE_OK) {
            return Error{"cannot make libcurl trust only " + options.caFile->string()};
        }
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    // The reasons left by `onData` come before `code`: a transfer it stopped also ends with a
    // libcurl error, which would hide the refused status, the size limit or the sink's own
    // message.
    if (transfer.refusedStatus != 0) {
        return Ending{transfer.refusedStatus, statusError(handle, url, transfer.refusedStatus)};
    }
    if (transfer.tooLarge) {
        return Error{"GET " + url + ": the body is larger than " + std::to_string(*options.maxBodyBytes) + " bytes"};
    }
    if (transfer.sinkError) return *transfer.sinkError;
    if (code != CURLE_OK) {
        // The buffer holds the more detailed text but can be empty, and then the general text for
        // the code stands in.
        return Error{"GET " + url + " failed: " + (errorText[0] != '\0' ? errorText : curl_easy_strerror(code))};
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Catches an answer without a body, such as a 204, for which `onData` may never have run.
    if (status != 200) return Ending{status, statusError(handle, url, status)};
    return Ending{status, {}};
}

// A refused answer as the error of the calls that accept status 200 only.
Status acceptedOnly(const Result<Ending>& ending) {
    if (!ending) return ending.error();
    if (ending->status != 200) return Error{ending->refusal};
    return {};
}

std::string systemError(const std::string& what, const std::filesystem::path& path, int error) {
    return "cannot " + what + " " + path.string() + ": " + std::strerror(error);
}

// The sink holds a reference, so `body` must outlive the transfer; `exchange` and `get` keep it as
// a local across `perform`.
Sink appendingTo(std::string& body) {
    return [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return Status{};
    };
}

}  // namespace

Result<Answer> exchange(const std::string& url, const Options& options) {
    std::string body;
    const auto ending = perform(url, options, appendingTo(body));
    if (!ending) return ending.error();
    if (ending->status != 200) body.clear();
    return Answer{ending->status, std::move(body)};
}

Result<std::string> get(const std::string& url, const Options& options) {
    std::string body;
    const Status accepted = acceptedOnly(perform(url, options, appendingTo(body)));
    if (!accepted) return accepted.error();
    return body;
}

Status download(const std::string& url, const std::filesystem::path& destination, const Options& options) {
    // O_EXCL makes an existing entry an error, and that return comes before the unlink below, so
    // only a file created here is ever removed. Mode 0600 keeps it to its owner.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{systemError("create", destination, errno)};
    const Sink writer = [fd, &destination](const char* data, std::size_t size) -> Status {
        // write(2) may take fewer bytes than asked: if 10000 of 16384 go out, the next round
        // starts 10000 further on with 6384 left. A signal before any byte is written just repeats
        // the call.
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return Error{systemError("write", destination, errno)};
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return {};
    };
    Status status = acceptedOnly(perform(url, options, writer));
    // Closing can report a write error that came late, so it counts as a failed download, but it
    // does not replace an earlier error. The close runs whatever the status, so the descriptor is
    // not leaked.
    if (::close(fd) != 0 && status) status = Error{systemError("write", destination, errno)};
    if (!status) ::unlink(destination.c_str());
    return status;
}

Fetch fetcher(Options options) {
    // The function owns its options, so it can outlive the caller's, and each fetch uses the same
    // ones.
    return [options = std::move(options)](const std::string& url) { return get(url, options); };
}

}  // namespace vorna::Http
