// Tests of reusing what exists already: the refusals recognised, the comparison of models and
// endpoint configurations, and the errors naming each difference.
#include "internal/service/recovery/existing_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "internal/aws/api_error.hpp"

namespace plrai::service::recovery {
namespace {

using client::ContainerDefinition;
using client::DescribeEndpointConfigResult;
using client::DescribeModelResult;
using client::ProductionVariant;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPackage[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
constexpr char kNewer[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/8";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kModelArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model/churn-4f2a";
constexpr char kConfigArn[] =
    "arn:aws:sagemaker:eu-west-1:123456789012:endpoint-config/churn-prod-4f2a";

// The error the gateway passes up for a SageMaker error answer.
base::Error SagemakerError(const char* operation, const char* code, std::string message) {
  return aws::RefusalError(
      aws::ApiError{"SageMaker", operation, 400, "r-1", code, std::move(message)}, {});
}

struct RefusalCase {
  const char* name;
  base::Error error;
  const char* resource;
  bool existing;
};

TEST(ExistingResourcesTest, RecognisesOnlyTheRefusalOfAnExistingResource) {
  const RefusalCase cases[] = {
      {"model exists",
       SagemakerError("CreateModel", "ValidationException",
                      "Cannot create already existing model \"" + std::string(kModelArn) + "\"."),
       "model", true},
      {"configuration exists",
       SagemakerError("CreateEndpointConfig", "ValidationException",
                      "Cannot create already existing endpoint configuration \"" +
                          std::string(kConfigArn) + "\"."),
       "endpoint configuration", true},
      {"configuration refusal is not a model's",
       SagemakerError("CreateEndpointConfig", "ValidationException",
                      "Cannot create already existing endpoint configuration \"x\"."),
       "model", false},
      {"a longer noun",
       SagemakerError("CreateModel", "ValidationException",
                      "Cannot create already existing modelx \"x\"."),
       "model", false},
      {"another validation error",
       SagemakerError("CreateModel", "ValidationException",
                      "Could not find model package \"" + std::string(kPackage) + "\"."),
       "model", false},
      {"same words, other code",
       SagemakerError("CreateModel", "ResourceInUse",
                      "Cannot create already existing model \"x\"."),
       "model", false},
      {"the text alone, without the answer's fields",
       base::Error(aws::DescribeApiError(
           aws::ApiError{"SageMaker", "CreateModel", 400, "r-1", "ValidationException",
                         "Cannot create already existing model \"x\"."})),
       "model", false},
      {"wrapped, as the retry's give-up keeps it",
       base::Error::Wrap("after retries: ",
                         SagemakerError("CreateModel", "ValidationException",
                                        "Cannot create already existing model \"x\".")),
       "model", true},
      {"no answer", base::Error("SageMaker CreateModel: no answer from https://x/: timed out"),
       "model", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAlreadyExisting(c.error, c.resource), c.existing);
  }
}

DescribeModelResult Model(std::vector<ContainerDefinition> containers,
                          std::optional<std::string> role = kRole,
                          std::optional<ContainerDefinition> primary = std::nullopt) {
  return DescribeModelResult{kModelArn, std::move(primary), std::move(containers), std::move(role)};
}

ContainerDefinition Package(const char* arn) {
  ContainerDefinition c;
  c.ModelPackageName = arn;
  return c;
}

ContainerDefinition Image(const char* image) {
  ContainerDefinition c;
  c.Image = image;
  return c;
}

struct ModelCase {
  const char* name;
  DescribeModelResult existing;
  bool same;
  const char* serves;  // what the error says the model serves
  // What the error says instead, of a model of this run's shape: only what differs.
  const char* differs = nullptr;
};

TEST(ExistingResourcesTest, ModelIsTheSameOnlyWithOnePackageContainerAndTheRole) {
  const ModelCase cases[] = {
      {"as this run creates it", Model({Package(kPackage)}), true,
       "model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7 with "
       "execution role arn:aws:iam::123456789012:role/deploy"},
      {"another package", Model({Package(kNewer)}), false, nullptr,
       "serves model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/8 "
       "(this run: model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7)"},
      {"another role", Model({Package(kPackage)}, "arn:aws:iam::123456789012:role/other"), false,
       nullptr,
       "has execution role arn:aws:iam::123456789012:role/other (this run: "
       "arn:aws:iam::123456789012:role/deploy)"},
      {"no role", Model({Package(kPackage)}, std::nullopt), false, nullptr,
       "has no execution role (this run: arn:aws:iam::123456789012:role/deploy)"},
      {"another package and no role", Model({Package(kNewer)}, std::nullopt), false, nullptr,
       "serves model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/8 "
       "(this run: model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7), "
       "and has no execution role (this run: arn:aws:iam::123456789012:role/deploy)"},
      {"an image", Model({Image("1.dkr.ecr/churn:7")}), false,
       "image 1.dkr.ecr/churn:7 with execution role arn:aws:iam::123456789012:role/deploy"},
      {"also a primary container", Model({Package(kPackage)}, kRole, Image("img")), false,
       "primary container (image img) and containers (model package "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7) with execution role "
       "arn:aws:iam::123456789012:role/deploy"},
      {"a primary container alone", Model({}, kRole, Package(kPackage)), false,
       "primary container (model package "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7) with execution role "
       "arn:aws:iam::123456789012:role/deploy"},
      {"a pipeline of two", Model({Package(kPackage), ContainerDefinition{}}), false,
       "containers (model package arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7, "
       "a container without model package or image) with execution role "
       "arn:aws:iam::123456789012:role/deploy"},
      {"no container", Model({}), false,
       "no container with execution role arn:aws:iam::123456789012:role/deploy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSameModel(c.existing, kPackage, kRole), c.same);
    if (c.differs != nullptr) {
      EXPECT_EQ(ExistingModelError("churn-4f2a", c.existing, kPackage, kRole).message(),
                std::string("model churn-4f2a already exists (") + kModelArn + ") but " +
                    c.differs + "; set another MODEL_NAME_SUFFIX or delete the model");
      continue;
    }
    EXPECT_EQ(ExistingModelError("churn-4f2a", c.existing, kPackage, kRole).message(),
              std::string("model churn-4f2a already exists (") + kModelArn + ") but serves " +
                  c.serves +
                  ", while this run would create it serving model package "
                  "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7 with execution "
                  "role arn:aws:iam::123456789012:role/deploy; set another MODEL_NAME_SUFFIX or "
                  "delete the model");
  }
}

ProductionVariant Wanted() { return {"AllTraffic", "churn-4f2a", 2, "ml.m5.large", 1.0f}; }

DescribeEndpointConfigResult Config(std::vector<ProductionVariant> variants) {
  return {kConfigArn, std::move(variants)};
}

ProductionVariant With(std::function<void(ProductionVariant&)> change) {
  ProductionVariant v = Wanted();
  change(v);
  return v;
}

struct ConfigCase {
  const char* name;
  DescribeEndpointConfigResult existing;
  std::vector<std::string> differences;
};

TEST(ExistingResourcesTest, EndpointConfigDifferencesNameEachFieldWithBothValues) {
  const ConfigCase cases[] = {
      {"as this run creates it", Config({Wanted()}), {}},
      {"instance count",
       Config({With([](auto& v) { v.InitialInstanceCount = 1; })}),
       {"InitialInstanceCount 1 (this run: 2)"}},
      {"instance type",
       Config({With([](auto& v) { v.InstanceType = "ml.c5.xlarge"; })}),
       {"InstanceType ml.c5.xlarge (this run: ml.m5.large)"}},
      {"model and variant name",
       Config({With([](auto& v) {
         v.VariantName = "";
         v.ModelName = "churn-0000";
       })}),
       {"VariantName \"\" (this run: AllTraffic)", "ModelName churn-0000 (this run: churn-4f2a)"}},
      {"weight",
       Config({With([](auto& v) { v.InitialVariantWeight = 0.1f; })}),
       {"InitialVariantWeight 0.1 (this run: 1)"}},
      {"unset members",
       Config({With([](auto& v) {
         v.InitialInstanceCount.reset();
         v.InitialVariantWeight.reset();
         v.InstanceType.reset();
       })}),
       {"InstanceType not set (this run: ml.m5.large)",
        "InitialInstanceCount not set (this run: 2)",
        "InitialVariantWeight not set (this run: 1)"}},
      {"two variants",
       Config({Wanted(), With([](auto& v) { v.VariantName = "Canary"; })}),
       {"ProductionVariants 2 variants (this run: 1 variant)"}},
      {"no variant", Config({}), {"ProductionVariants 0 variants (this run: 1 variant)"}},
      {"volume and start-up timeouts",
       Config({With([](auto& v) {
         v.VolumeSizeInGB = 30;
         v.ContainerStartupHealthCheckTimeoutInSeconds = 600;
       })}),
       {"VolumeSizeInGB 30 (this run: not set)",
        "ContainerStartupHealthCheckTimeoutInSeconds 600 (this run: not set)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndpointConfigDifferences(c.existing, Wanted()), c.differences);
  }
}

TEST(ExistingResourcesTest, EndpointConfigErrorNamesTheConfigurationAndEveryDifference) {
  const auto existing = Config({With([](auto& v) {
    v.InitialInstanceCount = 1;
    v.InstanceType = "ml.c5.xlarge";
  })});
  EXPECT_EQ(ExistingEndpointConfigError("churn-prod-4f2a", existing,
                                        EndpointConfigDifferences(existing, Wanted()))
                .message(),
            std::string("endpoint configuration churn-prod-4f2a already exists (") + kConfigArn +
                ") but differs from the one this run would create: InstanceType ml.c5.xlarge "
                "(this run: ml.m5.large), InitialInstanceCount 1 (this run: 2); set another "
                "MODEL_NAME_SUFFIX for the pipeline or delete the endpoint configuration");
}

TEST(ExistingResourcesTest, AModelWithAnotherEnvironmentDiffersByItsKeysAlone) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Environment existing;
    Environment wanted;
    const char* difference;  // nullptr: the same model
  };
  const Case cases[] = {
      {"both without", {}, {}, nullptr},
      {"the same", {{"LOG_LEVEL", "info"}}, {{"LOG_LEVEL", "info"}}, nullptr},
      {"a value changed",
       {{"API_KEY", "old-secret"}},
       {{"API_KEY", "new-secret"}},
       "API_KEY differ"},
      {"set now, not then", {}, {{"THREADS", "4"}}, "only this run's has THREADS"},
      {"set then, not now",
       {{"THREADS", "4"}, {"LOG_LEVEL", "info"}},
       {},
       "only SageMaker's has LOG_LEVEL, THREADS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerDefinition container = Package(kPackage);
    container.Environment = c.existing;
    const DescribeModelResult existing = Model({container});
    EXPECT_EQ(IsSameModel(existing, kPackage, kRole, c.wanted), c.difference == nullptr);
    if (c.difference == nullptr) continue;
    const std::string message =
        ExistingModelError("churn-4f2a", existing, kPackage, kRole, c.wanted).message();
    EXPECT_THAT(message, ::testing::HasSubstr(std::string("its container environment differs from "
                                                          "MODEL_ENVIRONMENT (") +
                                              c.difference + "); set another MODEL_NAME_SUFFIX"));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST(ExistingResourcesTest, AModelInAnotherNetworkDiffers) {
  const client::VpcConfig vpc{{"sg-1"}, {"subnet-a", "subnet-b"}};
  struct Case {
    const char* name;
    std::optional<client::VpcConfig> existingVpc;
    std::optional<bool> existingIsolation;
    ModelNetworkWanted wanted;
    const char* difference;  // nullptr: the same model
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, {}, nullptr},
      {"the same VPC, its subnets answered in another order",
       client::VpcConfig{{"sg-1"}, {"subnet-b", "subnet-a"}},
       std::nullopt,
       {vpc, std::nullopt},
       nullptr},
      // SageMaker leaves isolation out when it is off.
      {"isolation off on one side, unset on the other",
       std::nullopt,
       std::nullopt,
       {std::nullopt, false},
       nullptr},
      {"a VPC now, none then",
       std::nullopt,
       std::nullopt,
       {vpc, std::nullopt},
       "runs in no VPC (this run: VPC subnets subnet-a,subnet-b with security groups sg-1)"},
      {"another security group",
       client::VpcConfig{{"sg-2"}, {"subnet-a", "subnet-b"}},
       std::nullopt,
       {vpc, std::nullopt},
       "runs in VPC subnets subnet-a,subnet-b with security groups sg-2 (this run: VPC subnets "
       "subnet-a,subnet-b with security groups sg-1)"},
      {"isolated then, not now",
       std::nullopt,
       true,
       {},
       "has network isolation on (this run: off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescribeModelResult existing = Model({Package(kPackage)});
    existing.VpcConfig = c.existingVpc;
    existing.EnableNetworkIsolation = c.existingIsolation;
    EXPECT_EQ(IsSameModel(existing, kPackage, kRole, {}, c.wanted), c.difference == nullptr);
    if (c.difference == nullptr) continue;
    EXPECT_THAT(ExistingModelError("churn-4f2a", existing, kPackage, kRole, {}, c.wanted).message(),
                ::testing::HasSubstr(std::string("but ") + c.difference +
                                     "; set another MODEL_NAME_SUFFIX"));
  }
}

TEST(ExistingResourcesTest, EndpointConfigShapeMembersAreComparedToo) {
  client::CreateEndpointConfigInput serverless;
  serverless.ProductionVariants = {
      ProductionVariant{"AllTraffic", "churn-4f2a", std::nullopt, std::nullopt, 1.0f,
                        client::ProductionVariantServerlessConfig{2048, 5, std::nullopt}}};
  client::CreateEndpointConfigInput capturing;
  capturing.ProductionVariants = {Wanted()};
  capturing.DataCaptureConfig = client::DataCaptureConfig{
      true, 100, "s3://churn-capture/prod", std::nullopt, {{"Input"}, {"Output"}}};
  capturing.KmsKeyId = "alias/churn";
  capturing.AsyncInferenceConfig = client::AsyncInferenceConfig{
      std::nullopt, client::AsyncInferenceOutputConfig{std::nullopt, "s3://churn-async"}};

  struct Case {
    const char* name;
    DescribeEndpointConfigResult existing;
    const client::CreateEndpointConfigInput& wanted;
    std::vector<std::string> differences;
  };
  auto existing = [](const client::CreateEndpointConfigInput& from,
                     std::function<void(DescribeEndpointConfigResult&)> change) {
    DescribeEndpointConfigResult out{kConfigArn, from.ProductionVariants, from.DataCaptureConfig,
                                     from.KmsKeyId, from.AsyncInferenceConfig};
    change(out);
    return out;
  };
  const Case cases[] = {
      {"serverless as this run creates it", existing(serverless, [](auto&) {}), serverless, {}},
      {"another memory size",
       existing(serverless,
                [](auto& c) { c.ProductionVariants[0].ServerlessConfig->MemorySizeInMB = 1024; }),
       serverless,
       {"ServerlessConfig {MemorySizeInMB 1024, MaxConcurrency 5} (this run: {MemorySizeInMB "
        "2048, MaxConcurrency 5})"}},
      {"instance-backed before",
       Config({Wanted()}),
       serverless,
       {"InstanceType ml.m5.large (this run: not set)",
        "InitialInstanceCount 2 (this run: not set)",
        "ServerlessConfig not set (this run: {MemorySizeInMB 2048, MaxConcurrency 5})"}},
      {"capturing as this run creates it", existing(capturing, [](auto&) {}), capturing, {}},
      {"another capture destination",
       existing(capturing,
                [](auto& c) { c.DataCaptureConfig->DestinationS3Uri = "s3://churn-capture/old"; }),
       capturing,
       {"DataCaptureConfig {EnableCapture true, DestinationS3Uri s3://churn-capture/old, "
        "InitialSamplingPercentage 100, CaptureOptions [Input Output], KmsKeyId not set} (this "
        "run: {EnableCapture true, DestinationS3Uri s3://churn-capture/prod, "
        "InitialSamplingPercentage 100, CaptureOptions [Input Output], KmsKeyId not set})"}},
      {"no key, no asynchronous inference before",
       existing(capturing,
                [](auto& c) {
                  c.KmsKeyId.reset();
                  c.AsyncInferenceConfig.reset();
                }),
       capturing,
       {"KmsKeyId not set (this run: alias/churn)",
        "AsyncInferenceConfig not set (this run: {S3OutputPath s3://churn-async, S3FailurePath "
        "not set, SuccessTopic not set, ErrorTopic not set, MaxConcurrentInvocationsPerInstance "
        "not set, KmsKeyId not set})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndpointConfigDifferences(c.existing, c.wanted), c.differences);
  }
}

}  // namespace
}  // namespace plrai::service::recovery
