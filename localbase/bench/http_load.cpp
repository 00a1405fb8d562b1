// A small closed-loop HTTP load generator for loopback benchmarks: C keep-alive connections,
// each sending GETs back to back for S seconds. "{rand:N}" in the path becomes a random number
// from 1 to N per request. Prints one line: requests, errors, seconds, per second, p50, p99 (ms),
// and the tool's own CPU time per request (µs), to tell whether the load itself is the limit.
//
//   localbase_http_load PORT PATH CONNECTIONS SECONDS [HEADER: VALUE]...

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::string expand(const std::string& path, std::mt19937& rng) {
  auto at = path.find("{rand:");
  if (at == std::string::npos) return path;
  auto end = path.find('}', at);
  long n = std::stol(path.substr(at + 6, end - at - 6));
  std::uniform_int_distribution<long> d(1, n);
  return path.substr(0, at) + std::to_string(d(rng)) + path.substr(end + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    (void)std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS SECONDS [HEADER: VALUE]...\n",
                       argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
  const std::string path = argv[2];
  const int connections = std::clamp(std::stoi(argv[3]), 1, 512);
  const int seconds = std::clamp(std::stoi(argv[4]), 1, 300);
  std::vector<std::pair<std::string, std::string>> headers;
  for (int i = 5; i < argc; ++i) {
    std::string h = argv[i];
    auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    headers.emplace_back(h.substr(0, colon), h.substr(h.find_first_not_of(' ', colon + 1)));
  }

  std::atomic<long> ok{0}, failed{0};
  std::mutex mu;
  std::vector<double> latencies;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(connections));
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c) * 7919U + 1U);
      std::vector<double> mine;
      boost::asio::io_context io;
      tcp::socket socket(io);
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      auto connect = [&] {
        socket = tcp::socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
      };
      connect();
      while (Clock::now() < deadline) {
        if (ec) {
          ++failed;
          connect();
          if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        bhttp::request<bhttp::empty_body> req{bhttp::verb::get, expand(path, rng), 11};
        req.set(bhttp::field::host, "127.0.0.1");
        for (const auto& [k, v] : headers) req.set(k, v);
        auto start = Clock::now();
        bhttp::write(socket, req, ec);
        if (ec) continue;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket, buffer, res, ec);
        if (ec) continue;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (res.result_int() == 200) {
          ++ok;
        } else {
          ++failed;
        }
        if (!res.keep_alive()) connect();
      }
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
