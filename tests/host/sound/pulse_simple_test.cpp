// The sound server's library as KORVE loads it at run time: its calls declared as the
// library's own headers have them, loaded and called where the library is installed, and the
// reason given where it cannot be had (the line at the exit of --sound speaker says it).
#include "host/sound/pulse_simple.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "host/sound/sound_server.h"
#include "support/tools.h"

#if __has_include(<pulse/simple.h>)
#include <pulse/error.h>
#include <pulse/simple.h>
#define KORVE_PULSE_HEADERS 1
#endif

namespace korve::host {
namespace {

// Skips where the library or its headers are not installed, and fails in CI, which installs them.
[[maybe_unused]] void missing(const std::string& what) {
    if (std::getenv("CI") != nullptr) FAIL() << what << " is missing: CI must install it";
    GTEST_SKIP() << what << " is missing";
}

#ifdef KORVE_PULSE_HEADERS
// Each type of the headers' calls as it is declared on this side.
template <typename T>
struct Declared {
    using type = T;
};
template <>
struct Declared<pa_simple*> {
    using type = pulse::Stream*;
};
template <>
struct Declared<const pa_sample_spec*> {
    using type = const pulse::SampleSpec*;
};
template <>
struct Declared<const pa_buffer_attr*> {
    using type = const pulse::BufferAttr*;
};
template <>
struct Declared<const pa_channel_map*> {
    using type = const void*;  // always null: the server's channel map
};
template <>
struct Declared<pa_stream_direction_t> {
    using type = int;
};
template <typename Result, typename... Arguments>
struct Declared<Result (*)(Arguments...)> {
    using type = typename Declared<Result>::type (*)(typename Declared<Arguments>::type...);
};
template <auto call, typename Ours>
constexpr bool declaredAs = std::is_same_v<typename Declared<decltype(call)>::type, Ours>;

// A field at the same place with the same type (an enum of the headers is an int here).
#define KORVE_SAME_FIELD(Ours, Theirs, field)                                                     \
    (offsetof(Ours, field) == offsetof(Theirs, field) &&                                          \
     std::is_same_v<decltype(Ours::field), std::conditional_t<std::is_enum_v<decltype(Theirs::field)>, int, \
                                                              decltype(Theirs::field)>>)
static_assert(sizeof(pa_sample_format_t) == sizeof(int) && sizeof(pa_stream_direction_t) == sizeof(int));
static_assert(sizeof(pulse::SampleSpec) == sizeof(pa_sample_spec) &&
              KORVE_SAME_FIELD(pulse::SampleSpec, pa_sample_spec, format) &&
              KORVE_SAME_FIELD(pulse::SampleSpec, pa_sample_spec, rate) &&
              KORVE_SAME_FIELD(pulse::SampleSpec, pa_sample_spec, channels));
static_assert(sizeof(pulse::BufferAttr) == sizeof(pa_buffer_attr) &&
              KORVE_SAME_FIELD(pulse::BufferAttr, pa_buffer_attr, maxlength) &&
              KORVE_SAME_FIELD(pulse::BufferAttr, pa_buffer_attr, tlength) &&
              KORVE_SAME_FIELD(pulse::BufferAttr, pa_buffer_attr, prebuf) &&
              KORVE_SAME_FIELD(pulse::BufferAttr, pa_buffer_attr, minreq) &&
              KORVE_SAME_FIELD(pulse::BufferAttr, pa_buffer_attr, fragsize));
static_assert(pulse::sampleS16NE == PA_SAMPLE_S16NE && pulse::streamPlayback == PA_STREAM_PLAYBACK);
static_assert(declaredAs<&pa_simple_new, decltype(pulse::Library::newStream)>);
static_assert(declaredAs<&pa_simple_free, decltype(pulse::Library::freeStream)>);
static_assert(declaredAs<&pa_simple_write, decltype(pulse::Library::write)>);
static_assert(declaredAs<&pa_simple_drain, decltype(pulse::Library::drain)>);
static_assert(declaredAs<&pa_strerror, decltype(pulse::Library::errorText)>);
#endif

TEST(SoundServerLibrary, IsDeclaredAsItsOwnHeadersHaveIt) {
#ifdef KORVE_PULSE_HEADERS
    // The checks above hold, or this file would not have compiled; here the library's
    // version the headers are of.
    EXPECT_NE(std::string(pa_get_headers_version()), "");
#else
    missing("<pulse/simple.h> (libpulse-dev)");
#endif
}

#ifndef KORVE_NO_SOUND_SERVER
TEST(SoundServerLibrary, IsLoadedAndCalledWhereNoServerListens) {
    const auto loaded = pulse::load();
    if (auto* reason = std::get_if<std::string>(&loaded)) return missing(*reason);
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "runtime");
    const test::SetEnvironment server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
    const test::SetEnvironment runtime("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
    auto connected = SoundServer::connect();
    ASSERT_TRUE(std::holds_alternative<std::string>(connected));
    // The library's own words for the refused connection, through its pa_strerror.
    EXPECT_EQ(std::get<std::string>(connected), "no sound server answered (Connection refused)");
}

TEST(SoundServerLibrary, ThatCannotBeHadIsTheReasonTheSpeakerIsNotPlayed) {
    struct Case {
        const char* soname;
        std::string reason;
    };
    for (const Case& c : {
             Case{"libkorve-absent.so.0",
                  "the sound server's library could not be loaded (libkorve-absent.so.0: cannot open shared object "
                  "file: No such file or directory)"},
             Case{"libz.so.1", "the sound server's library libz.so.1 lacks a call KORVE makes"},
         }) {
        SCOPED_TRACE(c.soname);
        auto connected = SoundServer::connect(c.soname);
        ASSERT_TRUE(std::holds_alternative<std::string>(connected));
        EXPECT_EQ(std::get<std::string>(connected), c.reason);
    }
}
#else
TEST(SoundServerLibrary, IsLeftOutOfABuildWithoutTheSoundServer) {
    auto connected = SoundServer::connect();
    ASSERT_TRUE(std::holds_alternative<std::string>(connected));
    EXPECT_EQ(std::get<std::string>(connected), "this KORVE was built without the sound server's output");
}
#endif

}  // namespace
}  // namespace korve::host
