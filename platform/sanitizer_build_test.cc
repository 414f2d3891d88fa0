// The sanitizer builds tell the tests that they are sanitizer builds: the
// definitions that CMake adds for VEXA_SANITIZE follow what the compiler was
// really asked to instrument, so a test that runs small there does so exactly
// in the builds that need it.
#include <gtest/gtest.h>

#include "platform/testing/test_env.h"

namespace vexa::testing_env {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXA_TEST_COMPILED_WITH_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define VEXA_TEST_COMPILED_WITH_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXA_TEST_COMPILED_WITH_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VEXA_TEST_COMPILED_WITH_THREAD_SANITIZER 1
#endif

#ifdef VEXA_TEST_COMPILED_WITH_SANITIZER
constexpr bool kCompiledWithSanitizer = true;
#else
constexpr bool kCompiledWithSanitizer = false;
#endif

#ifdef VEXA_TEST_COMPILED_WITH_THREAD_SANITIZER
constexpr bool kCompiledWithThreadSanitizer = true;
#else
constexpr bool kCompiledWithThreadSanitizer = false;
#endif

#ifdef VEXA_SANITIZE_THREAD
constexpr bool kThreadBuild = true;
#else
constexpr bool kThreadBuild = false;
#endif

TEST(SanitizerBuild, DefinedExactlyInTheSanitizerBuilds) {
  EXPECT_EQ(kSanitizerBuild, kCompiledWithSanitizer);
  EXPECT_EQ(kThreadBuild, kCompiledWithThreadSanitizer);
  EXPECT_EQ(SanitizerSized(1000, 10), kSanitizerBuild ? 10 : 1000);
}

}  // namespace
}  // namespace vexa::testing_env
