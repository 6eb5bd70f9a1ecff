/*
 * Builds a fresh EC key and a self-signed certificate into an SSL context before accepting. The io
 * thread then serves connections one at a time: each socket gets a blocking server handshake over
 * its raw descriptor, after which the SSL object is freed and the socket closes as the handler
 * returns. No data is read or written past the handshake.
 */
#pragma once
// A TLS listener on 127.0.0.1 presenting a self-signed certificate made on the spot: enough
// for a client to look at the certificate and refuse it.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio.hpp>
#include <memory>
#include <string>
#include <thread>

namespace nubo::testing {

class UntrustedTlsServer {
 public:
  UntrustedTlsServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    make_identity();
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~UntrustedTlsServer() {
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    thread_.join();
    // Freed only after the io thread is joined, so no handler can still be using the context.
    SSL_CTX_free(ctx_);
  }

  std::string base_url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
  }

 private:
  void make_identity() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // Version value 2 is X.509 v3, and the certificate is valid from now for 3600 seconds.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject and the certificate is signed with its own key, so no authority
    // vouches for it.
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert.get());
    SSL_CTX_use_PrivateKey(ctx_, key.get());
  }

  void accept_next() {
    acceptor_.async_accept([this](boost::system::error_code ec,
                                  boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      // If SSL_new fails, the connection is closed without a handshake.
      if (SSL* tls = SSL_new(ctx_)) {
        SSL_set_fd(tls, socket.native_handle());
        (void)SSL_accept(tls);  // the client looks at the certificate and gives up here
        SSL_free(tls);
      }
      accept_next();
    });
  }

  boost::asio::io_context io_;
  SSL_CTX* ctx_ = nullptr;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace nubo::testing
