/*
 * Runs the cloud client against an HTTP service inside the test process, so replies, errors and
 * request targets can be checked without a network. A test first gives FakeService a reply, then
 * calls the client with the service's base address, and last compares the result, the exact error
 * text or the target of the latest request. Signer supplies real Ed25519 signatures, and record()
 * puts them into update replies, tampered or not. The last two tests use process-wide environment
 * variables and clear them again for later tests.
 */
#include "cloud/cloud.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "region/region.h"
#include "support/fake_service.h"

namespace tarvolk::cloud {
namespace {

using testing::FakeService;

std::string b64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for every started group of three bytes, plus a closing
  // NUL that needs the extra byte. A 32-byte key takes 4 * 11 + 1 = 45 bytes here, of which 44 are
  // text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this cuts it off; otherwise it would travel inside
  // the JSON string.
  out.resize(static_cast<size_t>(n));
  return out;
}

// A fresh Ed25519 key pair for the test: signs messages, gives the public
// half in base64.
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key_); }
  std::string PublicKey() const {
    // A raw Ed25519 public key is 32 bytes. `len` goes in as the room available and comes back as
    // the bytes written.
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &len);
    return b64(raw);
  }
  std::string Sign(const std::string& msg) const {
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the message must go
    // through the one-shot EVP_DigestSign rather than update calls.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return b64(sig);
  }

 private:
  // Owned by this object. It has to start as null, because EVP_PKEY_keygen allocates a key only
  // then and otherwise writes into the one it is given.
  EVP_PKEY* key_ = nullptr;
};

std::string record(const std::string& version, const std::string& notes, const std::string& url,
                   const std::string& sig) {
  // Nothing is checked or signed here, so a test can pair a signature with fields it does not
  // cover. dump() escapes the line break in the notes, while the signature covers the unescaped
  // text.
  return nlohmann::json{{"version", version}, {"notes", notes}, {"url", url}, {"sig", sig}}.dump();
}

TEST(VersionGreater, Table) {
  // Parts compare as numbers and missing parts count as zero, so 1.10.0 beats 1.9.9 and 1.2 equals
  // 1.2.0. A suffix such as -rc1 changes nothing in either direction. Parts may exceed 64 bits:
  // 18446744073709551616 is 2^64 and would wrap to 0 in a uint64_t, yet must beat the number just
  // below it. Leading zeros add no weight, however many there are.
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"1.10.0", "1.9.9", true},
      {"1.2.1", "1.2", true},
      {"2", "1.99", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2.0", false},
      {"1.2.0-rc1", "1.2.0", false},
      {"1.2.0", "1.2.0-rc1", false},
      {"1.3.0", "1.2.0-rc1", true},
      {"1.9", "1.10", false},
      {"1.02", "1.1", true},
      {"1.0002", "1.2", false},
      {"99999999999999999999", "18446744073709551615", true},
      {"18446744073709551616", "18446744073709551615", true},
      {"1.18446744073709551615", "1.18446744073709551616", false},
      {"00000000000000000000000001", "1", false},
      {"1.", "1", false},
      {"1.x", "1", false},
      {"", "0", false},
      {"0.0.1", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionGreater(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(CheckUpdate, SignedRecords) {
  FakeService svc;
  Signer key;
  // The bar and the line break are deliberate: a bar is accepted in the notes, though it also
  // separates the signed fields.
  const std::string notes = "fixes\nmore | fixes";
  const std::string url = "https://example.invalid/tarvolk-1.3.0.dmg";
  const std::string good = key.Sign("1.3.0|" + notes + "|" + url);
  // Fields are signed joined by bars, so "1.3.0|a|b|url" could be split in several ways. The two
  // bar rows carry valid signatures over that text and must still fail. A 64-byte signature
  // encodes to 88 characters ending in "==", so cutting two leaves only the padding missing. The
  // "short" row is valid base64 of the wrong length, hence a verification error and not an
  // encoding error.
  struct Case {
    std::string name;
    std::string body;
    std::string running;
    std::string error;  // empty: success
    bool has_update;
  } cases[] = {
      {"newer", record("1.3.0", notes, url, good), "1.2.0", "", true},
      {"not newer", record("1.3.0", notes, url, good), "1.3.0", "", false},
      {"one character of the notes changed", record("1.3.0", "fixes\nmore | fixed", url, good),
       "1.2.0", "appcast: signature verification failed", false},
      {"bar in the url", record("1.3.0", "a", "b|" + url, key.Sign("1.3.0|a|b|" + url)), "1.2.0",
       "appcast: signature verification failed", false},
      {"bar in the version", record("1.3.0|a", "b", url, key.Sign("1.3.0|a|b|" + url)), "1.2.0",
       "appcast: signature verification failed", false},
      {"bad base64", record("1.3.0", notes, url, "not base64!"), "1.2.0",
       "appcast: bad signature encoding", false},
      {"unpadded base64", record("1.3.0", notes, url, good.substr(0, good.size() - 2)), "1.2.0",
       "appcast: bad signature encoding", false},
      {"short signature", record("1.3.0", notes, url, b64("short")), "1.2.0",
       "appcast: signature verification failed", false},
      {"signed by another key",
       record("1.3.0", notes, url, Signer().Sign("1.3.0|" + notes + "|" + url)), "1.2.0",
       "appcast: signature verification failed", false},
  };
  for (const auto& c : cases) {
    svc.Json(c.body);
    auto got = checkUpdate(svc.Base(), "cn", c.running, key.PublicKey());
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      // The version, notes and url come back even when the running version is current; only
      // has_update differs.
      EXPECT_EQ(*got, (UpdateCheck{c.has_update, "1.3.0", notes, url})) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
  // The target is that of the table's last row, which ran as 1.2.0.
  EXPECT_EQ(svc.Target(), "/t/latest?channel=cn&os=macos&v=1.2.0");

  svc.Json(record("1.3.0", notes, url, good));
  // The record is valid, so only the key can be at fault. Four base64 characters decode to three
  // bytes, far from the 32 a key needs.
  auto badKey = checkUpdate(svc.Base(), "cn", "1.2.0", "AAAA");
  ASSERT_FALSE(badKey.has_value());
  EXPECT_EQ(badKey.error().message, "appcast: bad public key");

  // An ordered_json keeps the order in which fields are written, which makes the dump comparable
  // as text. Empty notes and url are left out.
  nlohmann::ordered_json j = UpdateCheck{false, "1.3.0", "", ""};
  EXPECT_EQ(j.dump(), R"({"has_update":false,"version":"1.3.0"})");
}

TEST(Cloud, StatusAndDecodeFailures) {
  FakeService svc;
  svc.Json("{}", 404);
  auto ads = fetchAds(svc.Base(), "cn");
  ASSERT_FALSE(ads.has_value());
  EXPECT_EQ(ads.error().message, "ads: HTTP 404");
  auto upd = checkUpdate(svc.Base(), "cn", "1.2.0", Signer().PublicKey());
  ASSERT_FALSE(upd.has_value());
  EXPECT_EQ(upd.error().message, "appcast: HTTP 404");

  svc.Json("not json");
  EXPECT_FALSE(fetchAds(svc.Base(), "cn").has_value());
  EXPECT_FALSE(checkUpdate(svc.Base(), "cn", "1.2.0", Signer().PublicKey()).has_value());
  // A list of the wrong type is an error, whereas a reply with no list at all succeeds.
  svc.Json(R"({"donate_qrs": "x"})");
  EXPECT_FALSE(fetchAds(svc.Base(), "cn").has_value());
}

TEST(FetchAds, KeepsOnlySafeImages) {
  FakeService svc;
  // The raw string needs the delimiter `j`, because `alert(1)"` contains the sequence that would
  // end a plain one. Of the seven entries, https links and png or webp data URLs stay, in their
  // order. "image/pngx" shows that the type must match as a whole, not as a prefix.
  svc.Json(R"j({"other": 1, "donate_qrs": [
      {"label": "A", "img": "https://img.example/a.png"},
      {"label": "B", "img": "http://img.example/b.png"},
      {"label": "C", "img": "data:image/png;base64,iVBO"},
      {"label": "D", "img": "data:image/svg+xml;base64,PHN2Zz4="},
      {"label": "E", "img": "javascript:alert(1)"},
      {"label": "F", "img": "data:image/webp,xx"},
      {"label": "G", "img": "data:image/pngx;base64,iVBO"}]})j");
  auto ads = fetchAds(svc.Base(), "cn");
  ASSERT_TRUE(ads.has_value()) << ads.error().message;
  std::vector<DonateQR> want = {{"A", "https://img.example/a.png"},
                                {"C", "data:image/png;base64,iVBO"},
                                {"F", "data:image/webp,xx"}};
  EXPECT_EQ(ads->DonateQRs, want);
  EXPECT_EQ(svc.Target(), "/t/ads?region=cn");

  svc.Json(R"({"other": 1})");
  // An extra slash on the base is not folded away, so it shows up doubled in the target.
  ads = fetchAds(svc.Base() + "/", "cn");
  ASSERT_TRUE(ads.has_value());
  EXPECT_TRUE(ads->DonateQRs.empty());
  EXPECT_EQ(svc.Target(), "/t//ads?region=cn");
}

TEST(FetchAds, OversizedManifestFails) {
  FakeService svc;
  // Without a length header the cap must hold while reading, too.
  for (bool chunked : {false, true}) {
    svc.Set([chunked](const httplib::Request&, httplib::Response& res) {
      // The body is well-formed JSON with ten times the allowed size in padding, so its size is
      // the only reason to fail.
      std::string big = R"({"donate_qrs": [], "pad": ")" + std::string(10 << 20, 'x') + "\"}";
      if (!chunked) {
        res.set_content(big, "application/json");
        return;
      }
      // The provider runs after this handler has returned, so it must share ownership of the body.
      auto data = std::make_shared<std::string>(std::move(big));
      res.set_chunked_content_provider("application/json",
                                       [data](size_t off, httplib::DataSink& sink) {
                                         if (off >= data->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(64 << 10, data->size() - off);
                                         return sink.write(data->data() + off, n);
                                       });
    });
    auto ads = fetchAds(svc.Base(), "cn");
    ASSERT_FALSE(ads.has_value()) << chunked;
    EXPECT_EQ(ads.error().message, "response larger than 1048576 bytes") << chunked;
  }
}

TEST(Get, RedirectsToPlainHttpOnlyWhenAllowed) {
  FakeService svc;
  svc.Set([&svc](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/t/moved") {
      res.set_redirect(svc.Origin() + "/t/here");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  // The first request is plain http as well; the flag decides only whether a redirect may lead
  // there.
  auto refused = get(svc.Base() + "/moved", false, 1024);
  EXPECT_FALSE(refused.has_value());
  auto followed = get(svc.Base() + "/moved", true, 1024);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->Status, 200);
  EXPECT_EQ(svc.Target(), "/t/here");
}

TEST(Get, ServiceThatNeverAnswersTimesOut) {
  FakeService svc;
  svc.Hang();
  auto start = std::chrono::steady_clock::now();
  auto ads = fetchAds(svc.Base(), "cn");
  auto took = std::chrono::steady_clock::now() - start;
  // Released before the assertions, because a failing ASSERT returns at once and would skip this
  // call.
  svc.Release();
  ASSERT_FALSE(ads.has_value());
  EXPECT_NE(ads.error().message.find("timed out"), std::string::npos) << ads.error().message;
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(Cloud, ConcurrentRequests) {
  FakeService svc;
  Signer key;
  svc.Json(record("1.3.0", "n", "https://u", key.Sign("1.3.0|n|https://u")));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads check for updates and even ones fetch ads, 25 each, all served the same body.
      // It has no donate_qrs, which fetchAds accepts as an empty list.
      bool good = i % 2 ? checkUpdate(svc.Base(), "cn", "1.2.0", key.PublicKey()).has_value()
                        : fetchAds(svc.Base(), "cn").has_value();
      if (good) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 50);
}

TEST(Region, EnvironmentOverrides) {
  struct Case {
    const char* cloud;  // nullptr: unset
    const char* donate;
    std::string wantBase;
    std::string wantDonate;
  } cases[] = {
      {nullptr, nullptr, "", ""},
      {"", "", "", ""},
      {"http://127.0.0.1:1/x/", "https://give.example", "http://127.0.0.1:1/x/",
       "https://give.example"},
  };
  for (const auto& c : cases) {
    // An empty variable must act like an unset one, so the table tries both. A set base is
    // returned unchanged, with its trailing slash.
    c.cloud ? setenv("TARVOLK_CLOUD_URL", c.cloud, 1) : unsetenv("TARVOLK_CLOUD_URL");
    c.donate ? setenv("TARVOLK_DONATE_URL", c.donate, 1) : unsetenv("TARVOLK_DONATE_URL");
    std::string base = region::ServerBase();
    if (c.wantBase.empty()) {
      EXPECT_TRUE(base.starts_with("https://") && base.ends_with("/tarvolk")) << base;
    } else {
      EXPECT_EQ(base, c.wantBase);
    }
    EXPECT_EQ(region::DonationURL(), c.wantDonate);
  }
  unsetenv("TARVOLK_CLOUD_URL");
  unsetenv("TARVOLK_DONATE_URL");
  EXPECT_EQ(region::Region(), "cn");
  std::string key;
  EXPECT_TRUE(decodeBase64(region::ReleaseKey(), key));
  // 32 bytes is the length of a raw Ed25519 public key.
  EXPECT_EQ(key.size(), 32u);
}

TEST(FetchAds, UsesTheConfiguredBase) {
  FakeService svc;
  svc.Json(R"({"donate_qrs": [{"label": "A", "img": "https://a"}]})");
  setenv("TARVOLK_CLOUD_URL", svc.Base().c_str(), 1);
  auto ads = FetchAds();
  // Unset before the assertions, so that a failure cannot leave later tests pointing at this
  // test's service.
  unsetenv("TARVOLK_CLOUD_URL");
  ASSERT_TRUE(ads.has_value()) << ads.error().message;
  EXPECT_EQ(ads->DonateQRs.size(), 1u);
  EXPECT_EQ(svc.Target(), "/t/ads?region=cn");
}

}  // namespace
}  // namespace tarvolk::cloud
