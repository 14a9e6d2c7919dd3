// The TLS identity of the remote port: the certificate and its key under /opt/set, made at the first start and reused after, the server context built from them, and the certificate's SHA-256 fingerprint.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

struct ssl_ctx_st;

// Where they are kept (PEM). A user may put a certificate (with its chain after it) and its key
// there in place of the ones the controller made.
constexpr const char kTlsCertificatePath[] = "/opt/set/remote-cert.pem";
constexpr const char kTlsKeyPath[] = "/opt/set/remote-key.pem";
// The key is readable by its owner only.
constexpr mode_t kTlsKeyMode = 0600;
// The certificate the controller makes is valid for this many days from its making.
constexpr int kTlsCertificateDays = 3650;

// The names a new certificate is made for: the host name, localhost and the IPv4 addresses.
struct TlsNames {
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;
};
// The board's own: its host name, "localhost", and the IPv4 addresses of its interfaces.
TlsNames BoardTlsNames();

// Makes a new key (ECDSA P-256) and a self-signed certificate for the names, both as PEM.
// False (logged) when OpenSSL fails.
bool MakeTlsCertificate(const TlsNames& names, std::string* certificatePem, std::string* keyPem);

// The server context of the remote port, TLS 1.2 and 1.3 only: the certificate and key are
// loaded from their files; when either file is missing both are made new for the board's names
// and written with the settings writer (the key with kTlsKeyMode). The fingerprint is printed on
// standard error ("TLS certificate SHA-256 AA:BB:...") and kept for TlsFingerprint. nullptr
// (logged) when the files cannot be made or do not load: the port then serves plain only. A
// certificate and key that exist are never replaced.
ssl_ctx_st* OpenTlsServerContext();
void CloseTlsServerContext(ssl_ctx_st* context);

// The SHA-256 fingerprint of the certificate in use, "AA:BB:..." in 95 characters, into out; ""
// while the remote port has none.
void TlsFingerprint(char* out, size_t size);
