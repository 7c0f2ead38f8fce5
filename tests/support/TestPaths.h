#pragma once
// Where the build put things, for tests that run the real programs.
namespace testpaths {
inline constexpr const char* kBinDir = VISTREL_BIN_DIR;        // vistrel, vistrel-cli, runtime files
inline constexpr const char* kSourceDir = VISTREL_SOURCE_DIR;  // the checkout
inline constexpr const char* kBuildDir = VISTREL_BUILD_DIR;
}  // namespace testpaths
