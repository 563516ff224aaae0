/*
 * Sends HTTP requests through one reused libcurl easy handle per client and gives back status,
 * headers and body, or streams the body into a file. `perform` and `download` validate the
 * request, fill a `Transfer` record and take the client's mutex before `run`, which sets
 * per-request options, runs `curl_easy_perform` and turns the record into a response or an
 * exception. The header, body and progress callbacks share that record and never throw; they set
 * flags and return a value that makes libcurl stop. `download` writes into a `TemporaryFile` that
 * is renamed over the target only after a 2xx status.
 */
#include "Support/Http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <stop_token>
#include <system_error>
#include <utility>

#include "Support/Cancellation.h"

namespace kestrune {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII-only comparison, so bytes outside A–Z are compared exactly and no locale is involved.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// RFC 9110 token characters: what a method and a header name may consist of.
bool isToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Rejecting every other byte keeps separators, spaces and control characters out of the
        // method and the header names.
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL inside the set; a plain "\r\n\0" literal would stop at
    // the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

// Trailing CR and LF are trimmed too because libcurl hands each header line over with its line
// ending.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

HttpError invalidRequest(std::string message) {
    return HttpError(HttpError::Kind::invalidRequest, std::move(message));
}

// Messages name the offending part only: header values and URLs may carry credentials.
void validate(const HttpRequest& request) {
    if (!isToken(request.method)) {
        throw invalidRequest("invalid HTTP method");
    }
    if (request.url.empty() || hasLineBreakOrNul(request.url)) {
        throw invalidRequest("invalid URL");
    }
    for (const auto& header : request.headers) {
        if (!isToken(header.name)) {
            throw invalidRequest("invalid HTTP header name");
        }
        if (hasLineBreakOrNul(header.value)) {
            throw invalidRequest("invalid value of HTTP header " + header.name);
        }
    }
    // The NaN and infinity checks come first because `run` turns this value into a whole number of
    // milliseconds.
    if (!std::isfinite(request.timeoutSeconds) || request.timeoutSeconds <= 0) {
        throw invalidRequest("HTTP time-out must be a finite number of seconds above zero");
    }
    if (request.caFile && (request.caFile->empty() || hasLineBreakOrNul(*request.caFile))) {
        throw invalidRequest("invalid CA file path");
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(grown);
}

// State of one transfer, shared with the libcurl callbacks. Callbacks never throw: they record and abort.
struct Transfer {
    // Filled with the ambient stop token before the lock is taken; `onProgress` polls it during
    // the transfer.
    std::stop_token stopToken;
    bool cancelled = false;
    bool outOfMemory = false;

    std::vector<HttpHeader> headers;

    std::optional<std::size_t> cap;
    bool overCap = false;
    // Counts only bytes accepted under `cap`; the room left is `cap - received`.
    std::size_t received = 0;
    std::string body;  // perform()
    int fd = -1;       // download(): the temporary file
    int writeErrno = 0;
};

size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const std::size_t length = size * count;
    const std::string_view line(buffer, length);
    try {
        // Redirected or interim answers each begin with their own status line, so only the final
        // response's headers remain afterwards.
        if (line.starts_with("HTTP/")) {
            // A new status line: what came before belonged to a redirect or an interim answer.
            transfer.headers.clear();
        } else if ((line.starts_with(" ") || line.starts_with("\t")) && !transfer.headers.empty()) {
            // An obsolete folded continuation line joins the previous header's value after one
            // space.
            const std::string_view more = trimBlanks(line);
            if (!more.empty()) {
                transfer.headers.back().value.append(" ").append(more);
            }
        } else if (const auto colon = line.find(':'); colon != line.npos && colon > 0) {
            transfer.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1)))});
        }
    } catch (const std::bad_alloc&) {
        transfer.outOfMemory = true;
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const std::size_t length = size * count;
    std::size_t accepted = length;
    if (transfer.cap) {
        // The min avoids unsigned wrap-around. Example: cap 10, received 8, a 5-byte chunk gives
        // room 2, so 2 bytes are accepted and overCap is set.
        const std::size_t room = *transfer.cap - std::min(*transfer.cap, transfer.received);
        if (length > room) {
            accepted = room;
            transfer.overCap = true;
        }
    }
    if (transfer.fd >= 0) {
        // Once over the cap, a download stops at once with nothing from the chunk written, and
        // `run` turns the stop into a size error.
        if (transfer.overCap) {
            return 0;  // a file is never cut short silently
        }
        std::size_t done = 0;
        // Loops until the whole chunk is written, because write may accept only part of it; EINTR
        // simply retries.
        while (done < length) {
            const ssize_t n = ::write(transfer.fd, data + done, length - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                transfer.writeErrno = errno;
                return 0;
            }
            done += static_cast<std::size_t>(n);
        }
    } else {
        // In memory only the accepted prefix is kept; the example above stores 2 bytes, returns 0
        // and ends as a truncated response.
        try {
            transfer.body.append(data, accepted);
        } catch (const std::bad_alloc&) {
            transfer.outOfMemory = true;
            return 0;
        }
    }
    transfer.received += accepted;
    // Returning less than offered stops the transfer: nothing beyond the cap is worth receiving.
    return transfer.overCap ? 0 : length;
}

int onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(clientp);
    // A nonzero return makes libcurl abort; the flag lets `run` tell this abort from a real
    // failure.
    if (transfer.stopToken.stop_requested()) {
        transfer.cancelled = true;
        return 1;
    }
    return 0;
}

template <typename Value>
void setOption(CURL* curl, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) {
        throw HttpError(HttpError::Kind::transfer, curl_easy_strerror(code), code);
    }
}

std::string curlErrorText(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    const std::string_view detail = trimBlanks(errorBuffer);
    // The detail often repeats the generic text, so it is appended only when it adds something.
    if (!detail.empty() && detail != text) {
        text.append(": ").append(detail);
    }
    return text;
}

// The options every request of a client shares, set once. The handle is never reset: libcurl 7.88 loses
// (and leaks) its cookie-file list on curl_easy_reset, which would switch the cookie engine off.
struct ClientDefaults {
    // Read from the fresh handle in `Handle`'s constructor; `run` writes them back for each
    // request without a `caFile`, undoing an earlier request's file.
    std::optional<std::string> caInfo;  // libcurl's built-in trust store, restored after a request's own
    std::optional<std::string> caPath;
};

// Runs one transfer on a handle that the caller owns exclusively. Throws HttpError or CancellationError;
// a failed file write is left for the caller to report through `transfer.writeErrno`.
HttpResponse run(CURL* curl, const ClientDefaults& defaults, const HttpRequest& request, Transfer& transfer) {
    // libcurl writes its detailed message here; zero-filled so an empty buffer reads as no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The handle must not keep pointers into this frame (error buffer, header list, body, callbacks' data).
    struct DetachOnExit {
        CURL* curl;
        ~DetachOnExit() {
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
            // Switching back to GET also clears the POST and NOBODY choices a request made, so the
            // next request starts from a plain GET.
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
        }
    } detachOnExit{curl};
    setOption(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(curl, CURLOPT_URL, request.url.c_str());
    if (request.caFile) {
        setOption(curl, CURLOPT_CAINFO, request.caFile->c_str());
        // With a request's own file the CA folder is cleared, so only that file's anchors are
        // trusted.
        setOption(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else {
        setOption(curl, CURLOPT_CAINFO, defaults.caInfo ? defaults.caInfo->c_str() : nullptr);
        setOption(curl, CURLOPT_CAPATH, defaults.caPath ? defaults.caPath->c_str() : nullptr);
    }
    setOption(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // Never libcurl's 0, which would mean no limit at all.
    const double milliseconds = std::min(std::ceil(request.timeoutSeconds * 1000.0), 2147483647.0);
    setOption(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(milliseconds)));

    Slist headerList;
    for (const auto& header : request.headers) {
        // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
        append(headerList, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // POST always goes through libcurl's POST path, with an empty body if none was given; any
    // other method with a body does as well.
    const bool sendsBody = request.body || request.method == "POST";
    if (sendsBody) {
        // Never a null pointer: libcurl would then read the body from its default source, standard input.
        const char* body = request.body ? request.body->data() : "";
        setOption(curl, CURLOPT_POST, 1L);
        setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        setOption(curl, CURLOPT_POSTFIELDS, body);
        // libcurl would add a form Content-Type and "Expect: 100-continue"; send only what the caller chose.
        if (!request.header("Content-Type")) {
            append(headerList, "Content-Type:");
        }
        if (!request.header("Expect")) {
            append(headerList, "Expect:");
        }
    } else if (request.method == "HEAD") {
        setOption(curl, CURLOPT_NOBODY, 1L);
    } else {
        setOption(curl, CURLOPT_HTTPGET, 1L);
    }
    // A method is left to libcurl only when its own mechanics already send that verb: POST, or GET
    // and HEAD without a body. Example: PUT with a body is sent as POST data under the custom verb
    // "PUT", and GET with a body under the custom verb "GET".
    const bool named =
        request.method == "POST" || (!sendsBody && (request.method == "GET" || request.method == "HEAD"));
    setOption(curl, CURLOPT_CUSTOMREQUEST, named ? nullptr : request.method.c_str());
    setOption(curl, CURLOPT_HTTPHEADER, headerList.get());
    setOption(curl, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    setOption(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    setOption(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    const CURLcode code = curl_easy_perform(curl);
    // Cancellation takes precedence over any result code, and memory exhaustion over transfer
    // errors, because both aborts surface in libcurl as a generic write or callback error.
    if (transfer.cancelled) {
        throw CancellationError();
    }
    if (transfer.outOfMemory) {
        throw std::bad_alloc();
    }
    HttpResponse response;
    if (code != CURLE_OK) {
        if (transfer.writeErrno != 0) {
            // The response stays empty with status 0; `download` throws the file error with the
            // saved errno.
            return response;  // the caller reports the file error
        }
        // Only a write abort caused by the cap is an expected outcome; every other code fails the
        // transfer.
        if (code != CURLE_WRITE_ERROR || !transfer.overCap) {
            throw HttpError(HttpError::Kind::transfer, curlErrorText(code, errorBuffer), code);
        }
        if (transfer.fd >= 0) {
            throw HttpError(HttpError::Kind::transfer,
                            std::string(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)) +
                                ": the body is longer than " + std::to_string(*transfer.cap) + " bytes",
                            CURLE_FILESIZE_EXCEEDED);
        }
        // The cap was hit in memory: the response is still returned with its status and headers
        // and the body cut at the cap.
        response.truncated = true;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* finalUrl = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl != nullptr) {
        response.finalUrl = finalUrl;
    }
    // Moved out of the record, since the record is not used again after `run` returns.
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    return response;
}

std::system_error fileError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

// The download's temporary file; removed unless committed.
class TemporaryFile {
public:
    // The file is created beside the target so the later rename stays within one file system; an
    // empty folder means the current directory.
    explicit TemporaryFile(const std::string& folder) {
        std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.kestrune-download-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw fileError(errno, "cannot create a temporary file in " + (folder.empty() ? "." : folder));
        }
        // The path is stored only after success, because mkostemp fills in the X characters of
        // `pattern`.
        path_ = std::move(pattern);
    }
    ~TemporaryFile() {
        close();
        // An uncommitted file is unlinked whether the transfer failed, was cancelled or answered
        // with a non-2xx status.
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }

    // The order matters: mode and contents reach the disk before the rename, so the target never
    // shows a partial file. Each failure leaves `committed_` false, so the destructor removes the
    // temporary file.
    void commit(const std::string& target) {
        if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) {
            throw fileError(errno, "cannot write " + target);
        }
        if (close() != 0) {
            throw fileError(errno, "cannot write " + target);
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            throw fileError(errno, "cannot replace " + target);
        }
        committed_ = true;
    }

private:
    // Resets `fd_` so the destructor never closes the same descriptor twice after `commit` has
    // closed it.
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Makes the rename durable; failures here are not reported.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// The first match wins; later headers with the same name are not looked at.
std::optional<std::string> findHttpHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

HttpError::HttpError(Kind kind, std::string message, int curlCode)
    : kind_(kind), message_(std::move(message)), curlCode_(curlCode) {}

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ClientDefaults defaults;

    // The CA defaults are read before any option is set, while they still are libcurl's own.
    Handle() : curl(curl_easy_init()) {
        if (curl == nullptr) {
            throw HttpError(HttpError::Kind::transfer, curl_easy_strerror(CURLE_FAILED_INIT),
                            CURLE_FAILED_INIT);
        }
        try {
            char* text = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
                defaults.caInfo = text;
            }
            text = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
                defaults.caPath = text;
            }
            // NOSIGNAL lets the handle run off the main thread without libcurl relying on signals
            // for timeouts.
            setOption(curl, CURLOPT_NOSIGNAL, 1L);
            setOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            setOption(curl, CURLOPT_MAXREDIRS, 20L);
            // An empty file name switches on the in-memory cookie engine.
            setOption(curl, CURLOPT_COOKIEFILE, "");
            setOption(curl, CURLOPT_HEADERFUNCTION, &onHeader);
            setOption(curl, CURLOPT_WRITEFUNCTION, &onBody);
            setOption(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
            setOption(curl, CURLOPT_NOPROGRESS, 0L);
        } catch (...) {
            // A throwing constructor does not run the destructor, so the handle is freed here
            // before rethrowing.
            curl_easy_cleanup(curl);
            throw;
        }
    }
    ~Handle() { curl_easy_cleanup(curl); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {}

// Defined here, where `Handle` is a complete type, so the unique_ptr can destroy it.
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
    // Validation happens before the lock, so a malformed request never waits for another request
    // to finish.
    validate(request);
    Transfer transfer;
    transfer.stopToken = currentStopToken();
    transfer.cap = request.maxBodyBytes;
    std::lock_guard lock(mutex_);
    // Runs only once the lock is held, just before the shared handle is used.
    checkCancellation();
    return run(handle_->curl, handle_->defaults, request, transfer);
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::string& path) {
    validate(request);
    // A trailing slash would leave no file name for the rename.
    if (path.empty() || path.back() == '/') {
        throw invalidRequest("invalid download path");
    }
    struct stat info {};
    // lstat looks at the path itself; a folder there would make the rename fail only after the
    // whole download.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw fileError(EISDIR, "cannot download to " + path + ": a folder is in the way");
    }
    const auto slash = path.rfind('/');
    // Examples: "/x" gives "/", "a/b" gives "a", and "b" gives "", which means the current
    // directory.
    const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);

    Transfer transfer;
    transfer.stopToken = currentStopToken();
    transfer.cap = request.maxBodyBytes;
    std::lock_guard lock(mutex_);
    checkCancellation();
    TemporaryFile file(folder);
    transfer.fd = file.fd();
    HttpResponse response = run(handle_->curl, handle_->defaults, request, transfer);
    if (transfer.writeErrno != 0) {
        throw fileError(transfer.writeErrno, "cannot write " + path);
    }
    // Any other status returns the response while the destructor removes the temporary file and
    // leaves `path` as it was.
    if (response.status >= 200 && response.status <= 299) {
        file.commit(path);
        syncFolder(folder);
    }
    return response;
}

}  // namespace kestrune
