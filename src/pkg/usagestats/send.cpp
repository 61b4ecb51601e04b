#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/https/https.h"
#include "base/json/json.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "pkg/usagestats/internal.h"

namespace drovan::pkg::usagestats {

namespace {

// Shared by the caller and the sending thread; the thread keeps it alive
// for as long as it runs, so the caller may leave at any time.
struct sendState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

SendFunc sendHook = sendToGA;

std::string collectURL(std::string_view endpoint) {
  Result<url::URL> u = url::ParseURL(endpoint);
  if (u.ok() && !u->host.empty() && u->path.empty()) {
    std::string out(endpoint.substr(0, endpoint.find_first_of("?#")));
    return out + "/mp/collect" + std::string(endpoint.substr(out.size()));
  }
  return std::string(endpoint);
}

void sendBestEffort(const Event& event) {
  // OpenSSL is set up here, on the caller's thread, without exit-time
  // clean-up, so that a send still running at exit finds it intact.
  https::InitOpenSSL();
  auto state = std::make_shared<sendState>();
  SendFunc hook = sendHook;
  std::string endpoint = collectURL(settings.collectEndpoint);
  std::string measurement = settings.measurementID;
  std::string secret = settings.apiSecret;
  try {
    std::thread([state, hook, endpoint, measurement, secret, copy = event] {
      try {
        hook(endpoint, measurement, secret, copy);
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->done = true;
      }
      state->cv.notify_all();
    }).detach();
  } catch (...) {
    return;  // no thread, no event
  }
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return state->done; });
}

std::string clientID(std::string_view serviceDomain, std::string_view anonymousID) {
  std::string text(serviceDomain);
  text += ':';
  text += anonymousID;
  auto digest = crypto::Sha256(text);
  return crypto::HexLower(digest.data(), 16);
}

int64_t sessionID(const Event& event) { return event.SessionID > 0 ? event.SessionID : nowHook(); }

std::string gaBody(const Event& event) {
  // Parameters in name order.
  json::OrderedValue params = json::OrderedValue::object();
  params["app_version"] = event.AppVersion;
  params["command"] = event.Command;
  params["duration_ms"] = event.DurationMS;
  params["engagement_time_msec"] = 1;
  params["error_category"] = event.ErrorCategory;
  params["service_domain"] = event.ServiceDomain;
  params["session_id"] = sessionID(event);
  params["success"] = event.Success;
  if (std::string trial = text::TrimSpace(event.TrialAccount); !trial.empty()) params["trial_account_masked"] = trial;
  if (std::string user = NormalizeUserName(event.UserName); !user.empty()) params["user_name"] = user;

  json::OrderedValue ev = json::OrderedValue::object();
  ev["name"] = event.Name;
  ev["params"] = std::move(params);
  json::OrderedValue payload = json::OrderedValue::object();
  payload["client_id"] = clientID(event.ServiceDomain, event.AnonymousID);
  payload["events"] = json::OrderedValue::array({std::move(ev)});
  return json::Marshal(payload);
}

void sendToGA(const std::string& endpoint, const std::string& measurementID, const std::string& apiSecret,
              const Event& event) {
  if (endpoint.empty() || measurementID.empty() || apiSecret.empty() || event.Name.empty() ||
      event.Command.empty()) {
    return;
  }
  Result<url::URL> u = url::ParseURL(endpoint);
  if (!u.ok() || u->scheme.empty() || u->host.empty()) return;
  url::QueryValues query = url::ParseQuery(u->raw_query);
  query["measurement_id"] = {measurementID};
  query["api_secret"] = {apiSecret};
  u->raw_query = url::EncodeQuery(query);

  https::Options options;
  options.timeout = std::chrono::seconds(3);
  options.max_body = 1024;
  options.getenv = getenvHook;
  // The reply is read (at most 1 KiB) and dropped; its status is not examined.
  (void)https::Post(*u, "application/json", gaBody(event), options);
}

}  // namespace drovan::pkg::usagestats
