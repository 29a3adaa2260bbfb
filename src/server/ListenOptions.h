#pragma once
#include <cstdint>
#include <string>

// How a run's listener admits clients beyond its port. Given on the command line and the same
// for every run of the program; the defaults are the original behaviour.
struct ListenOptions {
    // A numeric local address to listen on ("127.0.0.1"); empty: every local IPv4 address.
    std::string bindAddress;
    // When not empty, every request must carry it (?token= or HTTP Basic password); a client
    // that sends no request is refused. Never logged or shown.
    std::string token;
    // PEM files of the certificate (chain) and its private key: when both are set every
    // connection is served over TLS, on the same port.
    std::string tlsCertificate;
    std::string tlsKey;
    // Pause after each admission, in milliseconds (0..1000): the flood guard.
    int32_t acceptInterval = 1000;
};
