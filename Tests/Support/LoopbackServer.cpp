#include "Support/LoopbackServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestrune::testing {

namespace {

// Folds only ASCII capitals, so other bytes must match exactly; header names compare this way
// because HTTP treats them case-insensitively.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Connection details the server library files among the request headers.
bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Lets unique_ptr release OpenSSL objects with their matching free function, given as a template
// argument so the deleter carries no state.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

// Turns any failing OpenSSL step into an exception that names the step.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("loopback TLS setup failed: ") + what);
    }
}

// A P-256 key and a certificate for 127.0.0.1 signed by that key.
std::pair<KeyPtr, CertificatePtr> makeSelfSignedCertificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    CertificatePtr certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // The value 2 means an X.509 v3 certificate, which is needed to carry the subject alternative
    // name extension.
    require(X509_set_version(cert, 2) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1, "serial");
    // Valid from one hour (3600 s) back to one day (86400 s) ahead, so small clock differences
    // cannot make it not yet valid.
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "not after");
    require(X509_set_pubkey(cert, key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1,
            "subject");
    // Self-signed: the issuer is the subject itself.
    require(X509_set_issuer_name(cert, name) == 1, "issuer");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // Clients match an IP address against the IP entries of the subject alternative name rather
    // than the CN, so the address is listed here.
    X509_EXTENSION* altName = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    require(altName != nullptr, "subject alternative name");
    const int added = X509_add_ext(cert, altName, -1);
    // The extension is freed before the result is checked, so it is released on both paths.
    X509_EXTENSION_free(altName);
    require(added == 1, "subject alternative name");
    // X509_sign gives the signature length on success and 0 or less on failure.
    require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(key), std::move(certificate)};
}

std::string pemText(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
    char* data = nullptr;
    // The memory BIO's data has no terminator and dies with the BIO, so it is copied out by
    // length.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string writeTemporaryFile(const std::string& contents) {
    std::string path = (std::filesystem::temp_directory_path() / "kestrune-loopback-XXXXXX.pem").string();
    // mkostemps fills in the six X's and keeps the four-character ".pem" suffix; O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // A write cut short by a signal is retried, and a partial write only advances done.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // errno is saved first because close and unlink may change it.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::system_error(error, std::generic_category(), "cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

// Splits the target at the first '?': "/v1/models?x=1" gives path "/v1/models" and query "x=1";
// without '?', substr(0, npos) keeps the whole target and the query stays empty.
LoopbackRequest recordOf(const httplib::Request& request) {
    LoopbackRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    const auto question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        recorded.query = request.target.substr(question + 1);
    }
    for (const auto& [name, value] : request.headers) {
        if (!isPseudoHeader(name)) {
            recorded.headers.emplace_back(name, value);
        }
    }
    recorded.body = request.body;
    return recorded;
}

}  // namespace

// Gives the first header with a matching name; later repeats of it are not seen here.
std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Kept behind a unique_ptr so its address never moves; the library's handlers hold a raw pointer
// to it.
struct LoopbackServer::State {
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;
    std::string scheme;
    std::string certificatePath;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, LoopbackHandler> routes;
    std::vector<LoopbackRequest> received;

    ~State() {
        if (!certificatePath.empty()) {
            ::unlink(certificatePath.c_str());
        }
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        LoopbackRequest recorded = recordOf(request);
        LoopbackHandler handler;
        {
            std::lock_guard lock(mutex);
            // Logged before routing, so requests that end in 404 still appear and count for
            // waitForRequests.
            received.push_back(recorded);
            auto found = routes.find({recorded.method, recorded.path});
            if (found == routes.end() && recorded.method == "HEAD") {
                found = routes.find({"GET", recorded.path});
            }
            if (found != routes.end()) {
                // The handler is copied so it runs without the mutex, leaving other requests and
                // route changes free meanwhile.
                handler = found->second;
            }
        }
        changed.notify_all();
        if (!handler) {
            response.status = 404;
            response.set_content("no route for " + recorded.method + " " + recorded.path, "text/plain");
            return;
        }
        LoopbackResponse scripted;
        // A std::exception from the handler becomes a 500 answer carrying its message.
        try {
            scripted = handler(recorded);
        } catch (const std::exception& error) {
            response.status = 500;
            response.set_content(std::string("handler failed: ") + error.what(), "text/plain");
            return;
        }
        if (scripted.delay.count() > 0) {
            std::unique_lock lock(mutex);
            // The predicate ends the wait early once stopping is set, so stop does not hang on
            // long delays; the answer is still written afterwards.
            changed.wait_for(lock, scripted.delay, [this] { return stopping; });
        }
        answer(std::move(scripted), response);
    }

    static void answer(LoopbackResponse scripted, httplib::Response& response) {
        response.status = scripted.status;
        std::string contentType = "application/octet-stream";
        for (const auto& [name, value] : scripted.headers) {
            // With a content provider the type must go through set_content_provider, so it is held
            // back; plain bodies keep every header as given.
            if ((scripted.declaredLength || scripted.repeatedLength) &&
                equalsIgnoringCase(name, "Content-Type")) {
                contentType = value;  // the content provider sets it
            } else {
                response.headers.emplace(name, value);
            }
        }
        // Sends repeatedLength bytes by repeating the body; an empty body could never fill the
        // length.
        if (scripted.repeatedLength) {
            if (scripted.body.empty()) {
                throw std::invalid_argument("a repeated body needs something to repeat");
            }
            // Whole copies of the piece in one buffer, so a write hands over a good share of it.
            std::string piece = scripted.body;
            // Grows to the first multiple of the body not below 65,536 bytes; a 10-byte body gives
            // 6,554 copies, 65,540 bytes.
            while (piece.size() < 64 * 1024) {
                piece += scripted.body;
            }
            response.set_content_provider(
                *scripted.repeatedLength, contentType,
                [piece = std::make_shared<std::string>(std::move(piece)), unit = scripted.body.size(),
                 sent = scripted.sentBytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The buffer starts on a copy boundary and holds whole copies, so starting at
                    // offset modulo the unit keeps the pattern; with unit 10 and offset 65,545 the
                    // write starts at byte 5 and the library asks again for the rest.
                    const std::size_t from = offset % unit;
                    const std::size_t count = std::min(length, piece->size() - from);
                    if (!sink.write(piece->data() + from, count)) {
                        return false;
                    }
                    // When the script gave sentBytes, it grows by every write that succeeded,
                    // letting a test see how much went out.
                    if (sent) {
                        *sent += count;
                    }
                    return true;
                });
            return;
        }
        if (!scripted.declaredLength) {
            response.body = std::move(scripted.body);
            return;
        }
        // The declared length may differ from the body. The first call writes the whole body; when
        // the declared length is larger, the next call comes with an offset at or past the body's
        // end and fails, so 5 bytes under a declared 10 end after 5.
        auto body = std::make_shared<std::string>(std::move(scripted.body));
        response.set_content_provider(*scripted.declaredLength, contentType,
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // Returning false ends the connection short of the announced
                                          // length.
                                          return offset < body->size() &&
                                                 sink.write(body->data() + offset, body->size() - offset);
                                      });
    }
};

LoopbackServer::LoopbackServer(Scheme scheme) : state_(std::make_unique<State>()) {
    if (scheme == Scheme::https) {
        auto [key, certificate] = makeSelfSignedCertificate();
        state_->certificatePath = writeTemporaryFile(pemText(certificate.get()));
        // The server takes its own references to the key and certificate.
        state_->server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
        state_->scheme = "https";
    } else {
        state_->server = std::make_unique<httplib::Server>();
        state_->scheme = "http";
    }
    httplib::Server& server = *state_->server;
    // Fails, among other cases, when the TLS context could not take the key and certificate.
    if (!server.is_valid()) {
        throw std::runtime_error("loopback server could not be set up");
    }
    State* state = state_.get();
    const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    // Routing happens in State::handle: the library's patterns are regular expressions, ours are exact paths.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // The system picks a free port; a failed bind gives a value of 0 or below.
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) {
        throw std::runtime_error("loopback server could not bind 127.0.0.1");
    }
    // The thread holds a reference into state_, which stays in place until the destructor has
    // joined it.
    state_->listener = std::thread([&server] { server.listen_after_bind(); });
    // The socket already queues connections; waiting for the accept loop only keeps start-up orderly.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stop makes listen_after_bind return, so the join that follows can finish.
LoopbackServer::~LoopbackServer() {
    stop();
    if (state_->listener.joinable()) {
        state_->listener.join();
    }
}

// Replaces any earlier route for the same pair; since handle copies the handler under the lock,
// the change applies from the next request.
void LoopbackServer::route(std::string method, std::string path, LoopbackHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::route(std::string method, std::string path, LoopbackResponse response) {
    // Every request gets its own copy of the stored response.
    route(std::move(method), std::move(path), [response](const LoopbackRequest&) { return response; });
}

int LoopbackServer::port() const {
    return state_->port;
}

std::string LoopbackServer::url(std::string_view path) const {
    return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

// Empty for a plain HTTP server.
const std::string& LoopbackServer::certificatePath() const {
    return state_->certificatePath;
}

// A copy of the log, taken under the lock.
std::vector<LoopbackRequest> LoopbackServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // False when the timeout passes before count requests are logged; a count of 0 holds at once.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

void LoopbackServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock so a handler waiting on its delay sees it when woken, and later
        // delays skip their wait.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server->stop();
}

}  // namespace kestrune::testing
