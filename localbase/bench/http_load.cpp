// A small closed-loop HTTP load generator for loopback benchmarks: C keep-alive connections,
// each sending GETs back to back for S seconds. "{rand:N}" in the path becomes a random number
// from 1 to N per request. Prints one line: requests, errors, seconds, per second, p50, p99 (ms),
// and the tool's own CPU time per request (µs), to tell whether the load itself is the limit.
//
//   localbase_http_load PORT PATH CONNECTIONS SECONDS [HEADER: VALUE]...
//
// It is the client beside pgbench's: as lean as that one, so that the ratio of the two measures
// the servers. Each request is one send of a head composed in place and, as a rule, one receive
// of the whole answer; only what an answer's framing needs is parsed (the status and
// Content-Length).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The request's head around the random number, if the path has one.
struct Head {
  std::string before;  // up to "{rand:N}", or the whole head
  std::string after;   // from just after it
  long range = 0;      // N; 0 when the path has no "{rand:N}"
};

Head compose(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string rest = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) rest.append(k).append(": ").append(v).append("\r\n");
  rest += "\r\n";
  Head h;
  auto at = path.find("{rand:");
  auto end = at == std::string::npos ? at : path.find('}', at);
  if (end == std::string::npos) {
    h.before = "GET " + path + rest;
    return h;
  }
  h.range = std::stol(path.substr(at + 6, end - at - 6));
  h.before = "GET " + path.substr(0, at);
  h.after = path.substr(end + 1) + rest;
  return h;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The framing of an answer whose head is complete: its status, the length of its body, and
// whether the connection stays open. Nothing when the answer is not framed by Content-Length.
struct Framing {
  int status = 0;
  std::size_t head_bytes = 0;
  std::size_t body_bytes = 0;
  bool keep_alive = true;
};

std::optional<Framing> framing_of(std::string_view data, std::size_t head_end) {
  Framing f;
  f.head_bytes = head_end + 4;
  std::string_view head = data.substr(0, head_end);
  if (head.size() < 12 || !head.starts_with("HTTP/1.")) return std::nullopt;
  (void)std::from_chars(head.data() + 9, head.data() + 12, f.status);
  bool sized = false;
  for (std::size_t line = head.find("\r\n"); line != std::string_view::npos;) {
    std::size_t start = line + 2;
    std::size_t next = head.find("\r\n", start);
    std::string_view field =
        head.substr(start, next == std::string_view::npos ? next : next - start);
    line = next;
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (iequals(name, "content-length")) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), f.body_bytes);
      sized = ec == std::errc();
    } else if (iequals(name, "connection") && iequals(value, "close")) {
      f.keep_alive = false;
    } else if (iequals(name, "transfer-encoding")) {
      return std::nullopt;
    }
  }
  if (!sized) return std::nullopt;
  return f;
}

int connect_to(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// One answer read from `fd` into `buffer` (which may hold the start of it already, and keeps what
// follows it); its framing, or nothing when the connection failed or the answer is not framed.
std::optional<Framing> read_answer(int fd, std::string& buffer) {
  std::optional<Framing> f;
  char chunk[16384];
  for (;;) {
    if (!f) {
      auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        f = framing_of(buffer, end);
        if (!f) return std::nullopt;
      }
    }
    if (f && buffer.size() >= f->head_bytes + f->body_bytes) {
      buffer.erase(0, f->head_bytes + f->body_bytes);
      return f;
    }
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    (void)std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS SECONDS [HEADER: VALUE]...\n",
                       argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
  const int connections = std::clamp(std::stoi(argv[3]), 1, 512);
  const int seconds = std::clamp(std::stoi(argv[4]), 1, 300);
  std::vector<std::pair<std::string, std::string>> headers;
  for (int i = 5; i < argc; ++i) {
    std::string h = argv[i];
    auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    auto value = h.find_first_not_of(' ', colon + 1);
    headers.emplace_back(h.substr(0, colon),
                         value == std::string::npos ? std::string() : h.substr(value));
  }
  const Head head = compose(argv[2], headers);

  std::atomic<long> ok{0}, failed{0};
  std::mutex mu;
  std::vector<double> latencies;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(connections));
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c) * 7919U + 1U);
      std::uniform_int_distribution<long> pick(1, std::max(1L, head.range));
      std::vector<double> mine;
      std::string request = head.before;
      std::string buffer;
      buffer.reserve(32768);
      int fd = connect_to(port);
      while (Clock::now() < deadline) {
        if (fd < 0) {
          ++failed;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          fd = connect_to(port);
          continue;
        }
        request.resize(head.before.size());
        if (head.range > 0) {
          char digits[24];
          auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pick(rng));
          request.append(digits, end);
          request += head.after;
        }
        auto start = Clock::now();
        std::optional<Framing> f;
        if (send_all(fd, request.data(), request.size())) f = read_answer(fd, buffer);
        if (!f) {
          ++failed;
          ::close(fd);
          buffer.clear();
          fd = connect_to(port);
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (f->status == 200) {
          ++ok;
        } else {
          ++failed;
        }
        if (!f->keep_alive) {
          ::close(fd);
          buffer.clear();
          fd = connect_to(port);
        }
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))];
  };
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  auto cpu_us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  double done = static_cast<double>(std::max(1L, ok.load() + failed.load()));
  std::printf(
      "requests=%ld errors=%ld seconds=%d per_second=%.0f p50_ms=%.2f p99_ms=%.2f "
      "cpu_us_per_request=%.1f\n",
      ok.load(), failed.load(), seconds, static_cast<double>(ok.load()) / seconds, pct(0.5),
      pct(0.99), (cpu_us(usage.ru_utime) + cpu_us(usage.ru_stime)) / done);
  return ok.load() > 0 ? 0 : 1;
}
