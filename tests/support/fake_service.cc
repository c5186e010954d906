/*
 * Runs a loopback HTTP server on its own thread and hands each GET under /t to a replaceable
 * answer. The handler and the test share the answer and the last target under mu_, while held
 * requests wait on hang_mu_, so Set and Target still work during a hang.
 */
#include "support/fake_service.h"

#include <chrono>
#include <cstdlib>

namespace tarvolk::testing {

FakeService::FakeService() {
  // Proxy settings of the environment must not send loopback requests away.
  setenv("no_proxy", "127.0.0.1", 1);
  server_.Get(R"(/t.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(mu_);
      target_ = req.target;
      a = answer_;
    }
    if (a) a(req, res);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  // Bound already: connections wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeService::~FakeService() {
  // Held requests go first, or the join could wait out their 20 seconds.
  Release();
  server_.stop();
  thread_.join();
}

void FakeService::Set(Answer a) {
  std::lock_guard lock(mu_);
  answer_ = std::move(a);
}

void FakeService::Json(const std::string& body, int status) {
  Set([body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

std::string FakeService::Target() {
  std::lock_guard lock(mu_);
  return target_;
}

void FakeService::Hang() {
  Set([this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(hang_mu_);
    hang_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    res.set_content("{}", "application/json");
  });
}

void FakeService::Release() {
  std::lock_guard lock(hang_mu_);
  // Nothing sets this back to false, so a Hang after a Release answers at once.
  released_ = true;
  hang_cv_.notify_all();
}

}  // namespace tarvolk::testing
