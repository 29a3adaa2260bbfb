#include "server/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The sessions' socket I/O: OpenSSL's own socket BIO writes with write(), which raises SIGPIPE
// when a viewer has gone; send() with MSG_NOSIGNAL does not. The BIO's data is the descriptor.
int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketWrite(BIO* bio, const char* data, size_t size, size_t* written) {
    BIO_clear_retry_flags(bio);
    *written = 0;
    for (;;) {
        const ssize_t sent = ::send(SocketOf(bio), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            *written = static_cast<size_t>(sent);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return 0;
    }
}

int SocketRead(BIO* bio, char* data, size_t size, size_t* got) {
    BIO_clear_retry_flags(bio);
    *got = 0;
    for (;;) {
        const ssize_t received = ::recv(SocketOf(bio), data, size, MSG_DONTWAIT);
        if (received > 0) {
            *got = static_cast<size_t>(received);
            return 1;
        }
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
        return 0;  // end of stream or failure
    }
}

long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "deskcast socket");
        BIO_meth_set_write_ex(made, SocketWrite);
        BIO_meth_set_read_ex(made, SocketRead);
        BIO_meth_set_ctrl(made, SocketControl);
        BIO_meth_set_create(made, SocketCreate);
        return made;
    }();
    return method;
}

// A key protected by a passphrase fails to load instead of asking on the terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// Missing and unreadable files get the system's words, which OpenSSL's queue words poorly.
bool Readable(const std::string& file, const char* what, std::string* error) {
    std::FILE* stream = std::fopen(file.c_str(), "r");
    if (stream == nullptr) {
        *error =
            std::string("cannot read the ") + what + " '" + file + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(stream);
    return true;
}

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

}  // namespace

std::string TakeTlsError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

std::unique_ptr<TlsContext> TlsContext::Load(const std::string& certificateFile,
                                             const std::string& keyFile, std::string* error) {
    ERR_clear_error();
    if (!Readable(certificateFile, "certificate", error) || !Readable(keyFile, "key", error)) {
        return nullptr;
    }
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        *error = "cannot make a TLS context: " + TakeTlsError("out of memory");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // Writes resume from wherever the unsent part of a piece now lies, in record-sized steps.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A viewer that closes without close_notify has simply gone: its request was whole before
    // anything was sent.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_passwd_cb(context.get(), NoPassphrase);
    if (SSL_CTX_use_certificate_chain_file(context.get(), certificateFile.c_str()) != 1) {
        *error = "cannot load the certificate '" + certificateFile + "': not a PEM certificate (" +
                 TakeTlsError("unreadable") + ")";
        return nullptr;
    }
    // Loading the key checks it against the certificate already.
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        ERR_clear_error();
        *error = mismatch ? "the key '" + keyFile + "' does not match the certificate '" +
                                certificateFile + "': key values mismatch"
                          : "cannot load the key '" + keyFile +
                                "': not a PEM private key, or one locked by a passphrase";
        return nullptr;
    }
    return std::unique_ptr<TlsContext>(new TlsContext(context.release(), certificateFile));
}

TlsContext::TlsContext(SSL_CTX* context, std::string certificateFile)
    : context_(context), certificateFile_(std::move(certificateFile)) {}

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

SSL* TlsContext::NewSession(int socket) const {
    SSL* session = SSL_new(context_);
    BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (session == nullptr || bio == nullptr) {
        SSL_free(session);
        BIO_free(bio);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    SSL_set_bio(session, bio, bio);  // the session owns the BIO
    SSL_set_accept_state(session);
    return session;
}
