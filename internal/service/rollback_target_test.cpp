#include "internal/service/rollback_target.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plrai::service {
namespace {

using ::testing::HasSubstr;
using Kind = RollbackChoice::Kind;

const EndpointScope kScope{"churn", "prod", "churn-prod"};

// The configuration of pipeline `suffix`, created at `created`, tagged with `version` (0: no
// tag), its models all there.
RollbackCandidate Config(
    const std::string& suffix, double created, int version,
    std::optional<std::vector<std::string>> missing = std::vector<std::string>{}) {
  RollbackCandidate c{"churn-" + suffix + "-prod", created, std::nullopt, std::move(missing)};
  if (version > 0) c.versionTag = "churn-prod-" + std::to_string(version);
  return c;
}

RollbackCandidate Tagged(RollbackCandidate c, std::optional<std::string> tag) {
  c.versionTag = std::move(tag);
  return c;
}

TEST(RollbackTargetTest, VersionOfTag) {
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-7"), 7);
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-0012"), 12);
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-2147483647"), 2147483647);
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-2147483648"), std::nullopt);
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-99999999999999999999999"), std::nullopt);
  EXPECT_EQ(VersionOfTag(kScope, "churn-stage-7"), std::nullopt);
  EXPECT_EQ(VersionOfTag(kScope, "churn-prod-"), std::nullopt);
}

struct ChoiceCase {
  const char* label;
  RollbackCandidate served;
  std::vector<RollbackCandidate> listing;
  Kind kind;
  size_t index;                        // kTarget, kCheckModels
  std::vector<const char*> refusal;    // pieces of the refusal, in any order
  std::vector<const char*> notInText;  // what the refusal must not say
};

TEST(RollbackTargetTest, ChoiceWithoutANamedTarget) {
  const RollbackCandidate served = Config("p3", 3, 3);
  const ChoiceCase cases[] = {
      {"the newest of an older version",
       served,
       {Config("p2", 2, 2), Config("p1", 1, 1)},
       Kind::kTarget,
       0,
       {},
       {}},
      {"newest by creation time, whatever the listing's order",
       served,
       {Config("p1", 1, 1), Config("p2", 2, 2)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"newest by creation time, not by version",
       served,
       {Config("p4", 4, 1), Config("p2", 2, 2)},
       Kind::kTarget,
       0,
       {},
       {}},
      {"models not looked at yet are asked for first",
       served,
       {Config("p2", 2, 2, std::nullopt), Config("p1", 1, 1)},
       Kind::kCheckModels,
       0,
       {},
       {}},
      {"one whose model is gone is passed over",
       served,
       {Config("p2", 2, 2, std::vector<std::string>{"churn-p2"}), Config("p1", 1, 1)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"the same version deployed again is not older",
       served,
       {Config("p3b", 4, 3), Config("p2", 2, 2)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"a newer version (served after an earlier rollback) is not older",
       served,
       {Config("p4", 4, 4), Config("p2", 2, 2)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"another endpoint's tag on an own name",
       served,
       {Tagged(Config("p2", 2, 2), "churn-stage-2"), Config("p1", 1, 1)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"another environment's configuration is not considered",
       served,
       {RollbackCandidate{"churn-p2-stage", 2, "churn-prod-2", std::vector<std::string>{}}},
       Kind::kRefused,
       0,
       {"no other configuration of the endpoint was found"},
       {"churn-p2-stage"}},
      {"no creation time: its age is unknown",
       served,
       {RollbackCandidate{"churn-p2-prod", std::nullopt, "churn-prod-2",
                          std::vector<std::string>{}},
        Config("p1", 1, 1)},
       Kind::kTarget,
       1,
       {},
       {}},
      {"the served one in another case is not a candidate",
       Config("p2", 3, 3),
       {RollbackCandidate{"churn-P2-prod", 4, "churn-prod-2", std::vector<std::string>{}}},
       Kind::kRefused,
       0,
       {"no other configuration"},
       {}},
      {"each candidate passed over says why",
       served,
       {Config("p4", 4, 4), Tagged(Config("p3b", 3.5, 0), std::nullopt),
        Tagged(Config("p2b", 2.5, 0), "churn-stage-2"),
        Config("p2", 2, 2, std::vector<std::string>{"churn-p2", "churn-p2b"})},
       Kind::kRefused,
       0,
       {"no endpoint configuration to roll endpoint churn-prod back to from churn-p3-prod "
        "(version 3)",
        "churn-p4-prod (version 4): not older than the version served, 3",
        "churn-p3b-prod: no pelorin/version tag",
        "churn-p2b-prod: its version tag churn-stage-2 is not this endpoint's",
        "churn-p2-prod (version 2): models churn-p2, churn-p2b no longer exist",
        "ENDPOINT_ROLLBACK_TO"},
       {}},
      {"a served configuration without a version lists the candidates to name",
       Tagged(Config("hand", 9, 0), std::nullopt),
       {Config("p2", 2, 2), Tagged(Config("p1b", 1.5, 0), std::nullopt), Config("p1", 1, 1)},
       Kind::kRefused,
       0,
       {"serves endpoint configuration churn-hand-prod, which has no version tag",
        "name the configuration to return to in ENDPOINT_ROLLBACK_TO",
        "newest first: churn-p2-prod (version 2); churn-p1-prod (version 1)"},
       {"churn-p1b-prod"}},
      {"a served configuration that was deleted has no version either",
       RollbackCandidate{"churn-p3-prod", std::nullopt, std::nullopt, std::nullopt},
       {},
       Kind::kRefused,
       0,
       {"no configuration of the endpoint with a version was found"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RollbackChoice choice = ChooseRollbackTarget(kScope, c.served, c.listing);
    EXPECT_EQ(choice.kind, c.kind) << choice.refusal;
    if (c.kind != Kind::kRefused) {
      EXPECT_EQ(choice.index, c.index);
      continue;
    }
    for (const char* piece : c.refusal) EXPECT_THAT(choice.refusal, HasSubstr(piece));
    for (const char* piece : c.notInText) {
      EXPECT_THAT(choice.refusal, ::testing::Not(HasSubstr(piece)));
    }
  }
}

TEST(RollbackTargetTest, TheReasonsAreCappedAtTenLines) {
  std::vector<RollbackCandidate> listing;
  for (int i = 0; i < 25; ++i) listing.push_back(Config("n" + std::to_string(i), 100 - i, 50));
  const RollbackChoice choice = ChooseRollbackTarget(kScope, Config("p3", 3, 3), listing);
  ASSERT_EQ(choice.kind, Kind::kRefused);
  EXPECT_THAT(choice.refusal, HasSubstr("churn-n8-prod (version 50)"));
  EXPECT_THAT(choice.refusal, ::testing::Not(HasSubstr("churn-n9-prod")));
  EXPECT_THAT(choice.refusal, HasSubstr("; ... and 16 more;"));
}

struct NamedCase {
  const char* label;
  RollbackCandidate target;
  const char* error;    // nullptr: accepted
  const char* warning;  // nullptr: no warning
};

TEST(RollbackTargetTest, ANamedTarget) {
  const NamedCase cases[] = {
      {"one of the endpoint's own", Config("p1", 1, 1), nullptr, nullptr},
      {"an own one of a newer version is taken as named", Config("p9", 9, 9), nullptr, nullptr},
      {"the one served, case aside", Config("P3", 3, 3), "already serves endpoint configuration",
       nullptr},
      {"a model gone", Config("p1", 1, 1, std::vector<std::string>{"churn-p1"}),
       "its model churn-p1 no longer exists; nothing was sent", nullptr},
      {"made by hand", RollbackCandidate{"churn-hand", 1, std::nullopt, std::vector<std::string>{}},
       nullptr, "it has no pelorin/version tag, so it was made by hand or by another tool"},
      {"made for another endpoint",
       RollbackCandidate{"churn-p1-stage", 1, "churn-stage-4", std::vector<std::string>{}}, nullptr,
       "its version tag churn-stage-4 says this tool made it for endpoint churn-stage"},
      {"this endpoint's tag on another name",
       RollbackCandidate{"churn-copy", 1, "churn-prod-4", std::vector<std::string>{}}, nullptr,
       "its name is not churn-<suffix>-prod"},
      {"a tag of no form this tool writes",
       RollbackCandidate{"churn-p1-prod", 1, "golden", std::vector<std::string>{}}, nullptr,
       "its pelorin/version tag golden is not one this tool writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto checked = CheckNamedRollbackTarget(kScope, "churn-p3-prod", c.target);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(checked) << checked.error().message();
    if (!c.warning) {
      EXPECT_EQ(*checked, std::nullopt);
      continue;
    }
    ASSERT_TRUE(checked->has_value());
    EXPECT_THAT(**checked, HasSubstr(c.warning));
    EXPECT_THAT(**checked, HasSubstr("is not one of endpoint churn-prod's own"));
  }
}

struct EndpointCase {
  const char* label;
  client::DescribeEndpointResult described;
  const char* error;  // nullptr: a rollback may start
};

TEST(RollbackTargetTest, TheEndpointARollbackStartsFrom) {
  const EndpointCase cases[] = {
      {"in service", {"InService", "arn", "churn-p3-prod", std::nullopt, std::nullopt}, nullptr},
      {"an update under way",
       {"Updating", "arn", "churn-p3-prod", std::nullopt, std::nullopt},
       "endpoint churn-prod is Updating, not InService (a change of it is under way)"},
      {"failed",
       {"Failed", "arn", "churn-p3-prod", "boom", std::nullopt},
       "is Failed, not InService: a rollback starts only from an endpoint in service, so nothing "
       "was sent"},
      {"in service with a deployment pending",
       {"InService", "arn", "churn-p3-prod", std::nullopt,
        client::PendingDeployment{"churn-p4-prod", {}}},
       "is being updated to endpoint configuration churn-p4-prod"},
      {"no configuration named",
       {"InService", "arn", std::nullopt, std::nullopt, std::nullopt},
       "names no endpoint configuration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const base::Status checked = CheckEndpointForRollback("churn-prod", c.described);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().message(), HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace plrai::service
