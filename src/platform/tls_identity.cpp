// The remote port's certificate and key: made with OpenSSL's EVP and X509 calls, kept under /opt/set by the settings writer, loaded into a TLS 1.2/1.3 server context, and their fingerprint.
#include "platform/tls_identity.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/settings_file.h"

namespace {

// Guards g_fingerprint, which opening and closing the server context rewrite while TlsFingerprint
// may copy it out on another thread. Every access below goes through this lock.
std::mutex g_fingerprintLock;
// Empty means that no certificate is in use. A SHA-256 digest has 32 bytes, so its text takes 64
// hex digits, 31 colons and the end: exactly 96.
char g_fingerprint[96] = {};

void SetFingerprint(const char* text) {
  std::lock_guard<std::mutex> hold(g_fingerprintLock);
  snprintf(g_fingerprint, sizeof g_fingerprint, "%s", text);
}

// The last OpenSSL error of this thread as text, the queue emptied.
std::string OpenSslReason() {
  // This text stands when the queue is empty, as after a failure that did not come from OpenSSL.
  char text[160] = "no reason given";
  // Takes the oldest queued error, the one nearest the cause. The later ones are dropped below, so
  // that they do not turn up in the message of another failure.
  unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Goes through BoardPath, as the loading in OpenTlsServerContext does, so that both look at the
// same file. Any failure of stat counts as missing.
bool FileExists(const char* absolutePath) {
  struct stat st;
  return stat(BoardPath(absolutePath).c_str(), &st) == 0;
}

// PEM text of what a writer puts into a memory BIO.
template <typename Write>
bool ToPem(Write write, std::string* out) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return false;
  bool ok = write(bio) == 1;
  if (ok) {
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into out before BIO_free releases it.
    // When the writer fails, out is left as it was.
    long n = BIO_get_mem_data(bio, &data);
    out->assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return ok;
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext puts a copy into the certificate (-1: at the end), so ext is freed here
// whether or not that worked.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A positive random serial number of 16 bytes, as RFC 5280 asks for.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // The cleared top bit keeps the number positive, and the set low bit keeps the first byte from
  // being zero, so the serial is 16 bytes long whatever was drawn: 0x80 becomes 0x01, 0xFF becomes
  // 0x7F.
  bytes[0] &= 0x7F;
  bytes[0] |= 0x01;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // Converts into the serial number object the certificate already owns, so only bn has to be
  // freed; BN_free accepts null.
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

std::string AltNames(const TlsNames& names) {
  std::string text;
  for (const std::string& h : names.hosts) text += (text.empty() ? "DNS:" : ",DNS:") + h;
  for (const std::string& a : names.addresses) text += (text.empty() ? "IP:" : ",IP:") + a;
  return text;
}

// A host name as a certificate may name it: letters, digits, '-' and '.'.
bool UsableHostName(const std::string& name) {
  // 63 characters is the limit of one DNS label and stays within the 64 that X.509 allows a common
  // name. The character check below also keeps out commas and colons, which AltNames would pass on
  // as syntax.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

// Returns "" when the digest fails, which readers of the fingerprint cannot tell from having no
// certificate.
std::string FingerprintOf(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return "";
  std::string text;
  // Room for a colon, two hex digits and the end; the bytes 0x0A, 0xFF give "0A:FF".
  char part[4];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(part, sizeof part, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += part;
  }
  return text;
}

// Makes and writes a new key and certificate; the key goes first, so that a certificate on the
// partition always has its key there.
bool MakeAndStore() {
  std::string certificate, key;
  if (!MakeTlsCertificate(BoardTlsNames(), &certificate, &key)) return false;
  if (!WriteSettingsFile(kTlsKeyPath, key.data(), key.size(), kTlsKeyMode)) return false;
  // The private key's text is wiped from memory once it is on the partition. OPENSSL_cleanse is
  // used because a compiler may drop a plain memset of memory that is not read again.
  OPENSSL_cleanse(key.data(), key.size());
  // If this write fails, the key stays behind without a certificate, and the next
  // OpenTlsServerContext makes both again.
  if (!WriteSettingsFile(kTlsCertificatePath, certificate.data(), certificate.size())) return false;
  LogInfo("TLS: a new certificate for the remote port was made: %s", kTlsCertificatePath);
  return true;
}

}  // namespace

// The order of the hosts matters: MakeTlsCertificate takes the first one as the common name, so
// the board's own name goes before "localhost" when it is usable.
TlsNames BoardTlsNames() {
  TlsNames names;
  // gethostname may leave a cut name without its end. The array is zeroed and one byte is held
  // back, so the text is terminated in any case.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && UsableHostName(host) && strcmp(host, "localhost") != 0)
    names.hosts.emplace_back(host);
  names.hosts.emplace_back("localhost");
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, which must be tested before its
      // family is read.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text) == nullptr) continue;
      bool seen = false;
      for (const std::string& a : names.addresses) seen = seen || a == text;
      if (!seen) names.addresses.emplace_back(text);
    }
    freeifaddrs(list);
  }
  // Adds the loopback address when the interfaces did not give it, for example because getifaddrs
  // failed, so the list of addresses is not left empty.
  bool loopback = false;
  for (const std::string& a : names.addresses) loopback = loopback || a == "127.0.0.1";
  if (!loopback) names.addresses.emplace_back("127.0.0.1");
  return names;
}

// Each step runs only while ok holds, and every path reaches the two frees at the end, which
// accept null. The outputs count only when true is returned: the certificate may already be filled
// in when writing the key fails.
bool MakeTlsCertificate(const TlsNames& names, std::string* certificatePem, std::string* keyPem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  ok = ok && X509_set_version(cert, X509_VERSION_3) == 1 && SetRandomSerial(cert);
  // Validity starts an hour before now, so that a client whose clock runs somewhat behind does not
  // refuse a new certificate.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -60 * 60) != nullptr;
  ok = ok && X509_time_adj_ex(X509_getm_notAfter(cert), kTlsCertificateDays, 0, nullptr) != nullptr;
  if (ok) {
    X509_NAME* subject = X509_get_subject_name(cert);
    // One branch makes a temporary, so the whole expression yields a temporary copy; the const
    // reference keeps it alive to the end of the block.
    const std::string& common = names.hosts.empty() ? std::string("vexmor") : names.hosts.front();
    // The issuer is set to the subject's own name, which together with signing by its own key
    // makes the certificate self-signed.
    ok = X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vexmor"), -1,
                                    -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, subject) == 1 && X509_set_pubkey(cert, key) == 1;
  }
  if (ok) {
    // The certificate is its own issuer in this context. The subject key identifier "hash" is
    // computed from its public key, so the key must have been set before this block.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ok = AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert, &ctx, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, &ctx, NID_subject_key_identifier, "hash") &&
         AddExtension(cert, &ctx, NID_subject_alt_name, AltNames(names));
  }
  // Signing comes after all fields and extensions, since the signature covers them. X509_sign
  // returns the signature's size, hence the test for above 0.
  ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  ok = ok && ToPem([&](BIO* b) { return PEM_write_bio_X509(b, cert); }, certificatePem);
  // No cipher and no passphrase are given: the key is stored unencrypted, so that the server can
  // load it unattended, and the file's mode is what restricts who reads it.
  ok = ok && ToPem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); },
                   keyPem);
  if (!ok) LogError("TLS: no certificate could be made: %s", OpenSslReason().c_str());
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

ssl_ctx_st* OpenTlsServerContext() {
  // Cleared first, so that each failing return below leaves no fingerprint of an earlier context.
  SetFingerprint("");
  // One missing file is enough to make both, because a new key would not fit an old certificate.
  if (!FileExists(kTlsCertificatePath) || !FileExists(kTlsKeyPath)) {
    if (!MakeAndStore()) {
      LogError("TLS: no certificate for the remote port: it serves plain http and ws only");
      return nullptr;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    LogError("TLS: no server context: %s", OpenSslReason().c_str());
    return nullptr;
  }
  const std::string certificate = BoardPath(kTlsCertificatePath), key = BoardPath(kTlsKeyPath);
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
  // No renegotiation: after the handshake only the reader reads and only the senders write.
  // A peer that closes without its close notice ends the connection as a plain one would.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // A frame may be taken in parts and its write retried from where it stopped.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (ok && SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    LogError("TLS: the certificate %s does not load: %s", kTlsCertificatePath, OpenSslReason().c_str());
    ok = false;
  }
  if (ok && SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogError("TLS: the key %s does not load: %s", kTlsKeyPath, OpenSslReason().c_str());
    ok = false;
  }
  if (ok && SSL_CTX_check_private_key(ctx) != 1) {
    LogError("TLS: the key %s does not belong to the certificate %s", kTlsKeyPath, kTlsCertificatePath);
    ok = false;
  }
  if (!ok) {
    LogError("TLS: the remote port serves plain http and ws only");
    // Not every failure above took its errors from the queue; left there, they could mislead a
    // later SSL_get_error on this thread.
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // get0 lends the context's own certificate, so it is not freed here.
  std::string fingerprint = FingerprintOf(SSL_CTX_get0_certificate(ctx));
  SetFingerprint(fingerprint.c_str());
  LogProgress("TLS certificate SHA-256 %s\n", fingerprint.c_str());
  LogInfo("TLS: https and wss on the remote port with %s, SHA-256 %s", kTlsCertificatePath, fingerprint.c_str());
  return ctx;
}

// Accepts null, as OpenTlsServerContext may return it. SSL_CTX_free drops one reference;
// connections made from the context hold their own and keep it alive until they are freed.
void CloseTlsServerContext(ssl_ctx_st* context) {
  SetFingerprint("");
  SSL_CTX_free(context);
}

// Copies under the lock, so a caller does not see a half-written text. A size below 96 cuts the
// fingerprint short.
void TlsFingerprint(char* out, size_t size) {
  std::lock_guard<std::mutex> hold(g_fingerprintLock);
  snprintf(out, size, "%s", g_fingerprint);
}
