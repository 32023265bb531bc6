/*
 * Checks how answers of the account service are read, without a network: the envelope around each
 * answer, the user profile inside it, and the PKCE helper used in signing in. The envelope and
 * profile tests run tables of small JSON texts, where each row differs from a valid one in one
 * respect. Parsing reports trouble through its return value: an error in the envelope, or an empty
 * optional for a profile or a challenge.
 */
#include "components/KeloAccount/KeloAPIError.h"

#include <gtest/gtest.h>

#include "tests/components/FakeAccountService.h"

#include "components/KeloAccount/KUserProfile.h"
#include "platform/net/Pkce.h"

namespace {

KeloEnvelope parse(const std::string& text) {
  // The span only borrows the bytes of text, which stay alive until the call has returned.
  return KeloEnvelope::parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(KeloEnvelopeTest, ChecksRunInTheirOrder) {
  struct Case {
    const char* body;
    std::optional<KeloAPIError> error;
    bool hasResult;
  };
  // Text that is not a JSON object fails first, then a missing or mistyped code or msg, and only
  // then a nonzero code. So {"code":5} without msg is a bad response, not error 5. The code must
  // be an integer that fits 64 signed bits: the lowest such value passes, 18446744073709551615
  // does not. A result that is not an object counts as absent, not as an error.
  const Case cases[] = {
      {R"({"code":0,"msg":"","result":{"user_id":"1"}})", std::nullopt, true},
      {R"({"code":0,"msg":"ok"})", std::nullopt, false},
      {R"({"code":0,"msg":"ok","result":[]})", std::nullopt, false},
      {R"({"code":0,"msg":"ok","result":null})", std::nullopt, false},
      {R"({"code":5,"msg":"x"})", KeloAPIError::responseError(5, "x"), false},
      {R"({"code":-9223372036854775808,"msg":"min"})", KeloAPIError::responseError(INT64_MIN, "min"), false},
      {R"({"code":5})", KeloAPIError::badResponse(), false},
      {R"({"code":"0","msg":"ok"})", KeloAPIError::badResponse(), false},
      {R"({"code":true,"msg":"ok"})", KeloAPIError::badResponse(), false},
      {R"({"code":0.0,"msg":"ok"})", KeloAPIError::badResponse(), false},
      {R"({"code":18446744073709551615,"msg":"ok"})", KeloAPIError::badResponse(), false},
      {R"({"code":0,"msg":null})", KeloAPIError::badResponse(), false},
      {R"({})", KeloAPIError::badResponse(), false},
      {R"([{"code":0,"msg":"ok"}])", KeloAPIError::deserializationError(), false},
      {R"({"code":0,"msg":"ok")", KeloAPIError::deserializationError(), false},
      {"", KeloAPIError::deserializationError(), false},
      {"{\"code\":0,\"msg\":\"\xff\xfe\"}", KeloAPIError::deserializationError(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    KeloEnvelope envelope = parse(c.body);
    EXPECT_EQ(envelope.error, c.error);
    EXPECT_EQ(envelope.result.has_value(), c.hasResult);
  }
}

TEST(KUserProfileTest, MapsRequiredAndOptionalKeys) {
  auto minimal = KUserProfile::fromJson(nlohmann::json::parse(R"({"user_id":"1","account":"a","user_name":"u"})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (kelotest::minimalProfile("1", "a", "u")));

  struct Case {
    const char* json;
    bool maps;
  };
  // An optional key may be null, which reads as absent, but a value of the wrong type rejects the
  // whole profile.
  for (const Case& c : {Case{R"({"user_id":"1","account":"a"})", false},
                        Case{R"({"user_id":1,"account":"a","user_name":"u"})", false},
                        Case{R"({"user_id":"1","account":"a","user_name":"u","email":7})", false},
                        Case{R"({"user_id":"1","account":"a","user_name":"u","email":null})", true},
                        Case{R"(["user_id"])", false}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(KUserProfile::fromJson(nlohmann::json::parse(c.json)).has_value(), c.maps);
  }
}

TEST(KUserProfileTest, JsonTextRoundTripsAndEveryFieldCounts) {
  // All nine values differ, so two fields swapped on writing or reading would break the round
  // trip.
  KUserProfile full{"1", "a", "e@x.org", "u", "F", "L", "N", "de", "DE"};
  std::string text = full.toJsonText();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(KUserProfile::fromJsonText(text), full);
  EXPECT_EQ(KUserProfile::fromJsonText("{broken"), std::nullopt);

  KUserProfile noCountry = full;
  noCountry.country.reset();
  EXPECT_NE(noCountry, full);
  EXPECT_EQ(KUserProfile::fromJsonText(noCountry.toJsonText()), noCountry);
}

TEST(PkceTest, ChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(net::Pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = net::Pkce::makeVerifier();
  auto b = net::Pkce::makeVerifier();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_TRUE(net::Pkce::challenge(*a));
  EXPECT_EQ(net::Pkce::challenge("short"), std::nullopt);
  // 43 characters is the shortest length RFC 7636 allows, so here it is the character "/" that is
  // refused, while "short" fails on its length.
  EXPECT_EQ(net::Pkce::challenge(std::string(43, '/')), std::nullopt);
}

}  // namespace
