#pragma once
// A run's HTTPS setup: the certificate chain and its private key, loaded once from PEM files,
// TLS 1.2 at least. Every connection's TLS session is made from it.
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class TlsContext {
public:
    // Loads and checks both files; null with a message naming the file and the reason in
    // `error` when a file is missing, unreadable or not PEM, or the key does not match the
    // certificate. Owner's thread.
    static std::unique_ptr<TlsContext> Load(const std::string& certificateFile,
                                            const std::string& keyFile, std::string* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A new server-side session on `socket`, or null (out of memory). Any thread: the
    // context is read-only once loaded.
    SSL* NewSession(int socket) const;
    const std::string& certificateFile() const { return certificateFile_; }

private:
    TlsContext(SSL_CTX* context, std::string certificateFile);

    SSL_CTX* context_;
    std::string certificateFile_;
};

// The text of OpenSSL's oldest queued error (and clears the queue); `fallback` when none.
std::string TakeTlsError(const char* fallback);
