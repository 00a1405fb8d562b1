/*
 * Runs a small TLS server on loopback for the tests. The constructor makes a self-signed P-256 CA
 * certificate, writes it as PEM for clients to trust, listens on a port the kernel picks and
 * starts a thread that runs loop. loop accepts one connection at a time and passes it to handle,
 * which reads the request head, looks up the path in routes_ under mutex_, and sends the whole
 * body, half of it and then a close, or half of it while holding the line open. Tests may call
 * serve at any time while the thread runs; the destructor sets stop_, joins the thread, and only
 * then closes the socket and frees the context.
 */
#include "https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace quorvin::plugins::updater::testing {

namespace {

// Both issuer and subject are this certificate, because it signs itself; the extension is copied
// into the certificate, so the local one is freed here.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder)
    : ca_file_(folder / "test-ca.pem") {
  // A client that refuses our certificate hangs up while we still write.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // The one key serves as the TLS server key and as the CA key behind the PEM that clients load.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day ahead, so a small clock difference does not make it not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_ext(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Marking it as a CA lets this same certificate act as the trust anchor in the PEM file.
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  X509_sign(cert, key, EVP_sha256());

  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write the test certificate");
  PEM_write_X509(f, cert);
  (void)std::fclose(f);

  // The context takes its own references to the certificate and key, so the local ones are freed
  // once they are loaded.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only, with port 0 so the kernel picks a free port; getsockname then reads that port
  // back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after ctx_ and listen_fd_ are set, because loop and handle use both.
  thread_ = std::thread([this] { loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  // loop and the stall wait both check stop_ about every 50 ms, so join returns soon, unless
  // handle is still blocked in a read.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsTestServer::serve(const std::string& path, std::string body, Ending ending) {
  std::lock_guard lock(mutex_);
  // Assigning to an existing path replaces its body, which is how tests change the offered
  // manifest between cases.
  routes_[path] = {std::move(body), ending};
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsTestServer::loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A short poll timeout lets the loop notice stop_ without waiting for a connection.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HttpsTestServer::handle(int fd) {
  // A 5-second receive timeout stops SSL_accept and SSL_read from blocking forever on a client
  // that sends nothing.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust us
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buf[4096];
  // Reads until the blank line that ends the headers, or until 64 KiB; any request body is
  // ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // The path lies between the first two spaces of the request line, so "GET /x HTTP/1.1" gives
  // "/x"; a malformed line gives a path that matches no route.
  const auto sp1 = request.find(' ');
  const auto sp2 = request.find(' ', sp1 + 1);
  const std::string path =
      sp1 == std::string::npos ? std::string() : request.substr(sp1 + 1, sp2 - sp1 - 1);
  Route route;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  // An unknown path gets a 404 with the body "not found"; route keeps its default ending, kWhole,
  // so that body is sent in full.
  const std::string status = found ? "200 OK" : "404 Not Found";
  const std::string& body = found ? route.body : std::string("not found");
  const std::string head = "HTTP/1.1 " + status +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  SSL_write(ssl, head.data(), static_cast<int>(head.size()));
  // Content-Length always announces the full size, but kTruncate and kStall write only half, e.g.
  // 150005 of 300011 bytes.
  const std::size_t send = route.ending == Ending::kWhole ? body.size() : body.size() / 2;
  if (send > 0) SSL_write(ssl, body.data(), static_cast<int>(send));
  if (route.ending == Ending::kStall) {
    // Until the client gives up (or the server stops): bounded by the test's own limits.
    for (int i = 0; i < 600 && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) break;  // the client hung up
    }
  }
  // Only a whole response ends with a TLS close_notify; the other endings just close the socket in
  // loop, so the client sees the data end early.
  if (route.ending == Ending::kWhole) SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace quorvin::plugins::updater::testing
