// A stand-in for the cloud service on a loopback port, for the cloud
// client's tests and the dashboard's donation and update-check endpoints.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvolk::testing {

// The cloud service on a loopback port: every request under /t is answered
// by `answer`; the last request target is kept.
class FakeService {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  void Set(Answer a);
  // Answers every request with `body` as JSON and `status`.
  void Json(const std::string& body, int status = 200);
  // The target (path and query) of the latest request.
  std::string Target();
  // "http://127.0.0.1:PORT/t" and "http://127.0.0.1:PORT".
  std::string Base() const { return Origin() + "/t"; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Holds every request until Release (or 20 s).
  void Hang();
  void Release();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Answer answer_;
  std::string target_;
  std::mutex hang_mu_;
  std::condition_variable hang_cv_;
  bool released_ = false;
};

}  // namespace tarvolk::testing
