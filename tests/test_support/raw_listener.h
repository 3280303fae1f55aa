// A network receipt printer as CUPS's socket backend sees it: a TCP port on 127.0.0.1 that
// keeps what each connection sends, one job per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class RawListener {
 public:
  // A printer that takes what it is sent; or, with reads false, one that takes the connection
  // and never reads from it, as a printer out of paper or jammed. port 0 picks a free one.
  explicit RawListener(int port = 0, bool reads = true) : reads_(reads) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;  // a printer back on the port a switched-off one had
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Segments and a window as small as a real printer's: over loopback's 64 KB segments the
    // sender's buffers would take a whole job at once, and a printer cut off mid-job would look
    // to CUPS like one that took everything.
    const int segment = 1024;
    setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    const int window = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawListener() {
    stop_ = true;
    thread_.join();
    for (int held : held_) close(held);
    close(listener_);
  }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  // The next connection is closed after this many bytes, as a printer switched off mid-job.
  void CloseNextAfter(size_t bytes) {
    std::lock_guard lock(mutex_);
    close_after_ = bytes;
  }

  // Waits up to a minute for count finished jobs; returns all kept so far.
  std::vector<std::string> WaitForJobs(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return jobs_.size() >= count; });
    return jobs_;
  }
  std::vector<std::string> jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      if (!reads_) {
        held_.push_back(client);
        continue;
      }
      size_t limit = static_cast<size_t>(-1);
      {
        std::lock_guard lock(mutex_);
        std::swap(limit, close_after_);
      }
      std::string bytes;
      char buffer[65536];
      bool cut = false;
      for (;;) {
        pollfd reading{client, POLLIN, 0};
        if (poll(&reading, 1, 100) == 0) {
          if (stop_) break;
          continue;
        }
        const size_t wanted = std::min(sizeof buffer, limit - bytes.size());
        const ssize_t n = read(client, buffer, wanted);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() >= limit) {
          // Switched off: the sender fills the window and waits, then the connection is reset.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const linger reset{1, 0};
          setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          cut = true;
          break;
        }
      }
      close(client);
      if (cut) continue;  // a job the printer never finished is no job
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(bytes));
      changed_.notify_all();
    }
  }

  bool reads_;
  std::vector<int> held_;  // connections taken and never read
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> jobs_;
  size_t close_after_ = static_cast<size_t>(-1);
};

}  // namespace test_support
