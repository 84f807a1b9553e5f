// Compiled against the AWS layer alone: the gateway above it must not be reachable from here.
#include "internal/client/sagemaker.hpp"
