/*
 * Runs parseOptions on small command lines and checks either the HostOptions it fills or the error
 * text it leaves. Every case goes through parse(), which puts a program name in front, so the
 * tests list just the arguments a user would type. Accepted commands are written out as separate
 * tests, while refused ones form a table whose rows pair an argument list with a fragment of the
 * expected message.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cadeno_host {
namespace {

// The vector is taken by value, so the insert changes a private copy. Unlike a real argv, the
// array has no null pointer after its last element, so the parser has to stop at the count.
bool parse(std::vector<const char*> args, HostOptions* o, std::string* error) {
  args.insert(args.begin(), "cadeno-host");
  return parseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(HostOptions, DefaultsWithInputAndOutput) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(parse({"in.y4m", "-"}, &o, &error)) << error;
  EXPECT_EQ(o.input, "in.y4m");
  EXPECT_EQ(o.output, "-");
  // Without --synthetic the two positional arguments are input and output in that order; "-" is
  // stored as it stands.
  EXPECT_FALSE(o.synthetic);
  EXPECT_EQ(o.filter, "lumeroid_cadeno");
  EXPECT_TRUE(o.library.empty());
  EXPECT_EQ(o.clock, ClockKind::kFrames);
  EXPECT_FALSE(o.quiet);
  EXPECT_TRUE(o.properties.empty());
}

TEST(HostOptions, EveryOptionInBothSpellings) {
  HostOptions o;
  std::string error;
  // With a synthetic source there is no input file, so the single positional "-" at the end
  // becomes the output. "64x32:5" splits into width 64, height 32 and 5 frames.
  ASSERT_TRUE(parse({"--library", "lib.so", "--filter=other", "--synthetic", "64x32:5", "--mode=2",
                     "--configs", "{\"heart_scale1\":1.2}", "--property", "x=a=b", "--clock=wall",
                     "--report", "r.txt", "-q", "-"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.library, "lib.so");
  EXPECT_EQ(o.filter, "other");
  EXPECT_TRUE(o.synthetic);
  EXPECT_EQ(o.syntheticWidth, 64);
  EXPECT_EQ(o.syntheticHeight, 32);
  EXPECT_EQ(o.syntheticFrames, 5);
  EXPECT_EQ(o.output, "-");
  EXPECT_EQ(o.clock, ClockKind::kWall);
  EXPECT_EQ(o.reportPath, "r.txt");
  EXPECT_TRUE(o.quiet);
  // Properties keep the command-line order; a value may itself contain '='.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"mode", "2"}, {"configs", "{\"heart_scale1\":1.2}"}, {"x", "a=b"}};
  // --mode and --configs are stored as properties alongside --property, and "x=a=b" is cut at its
  // first '=' into "x" and "a=b".
  EXPECT_EQ(o.properties, expected);
}

TEST(HostOptions, DoubleDashEndsOptions) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--", "--odd-name.y4m", "out.y4m"}, &o, &error)) << error;
  // Without the "--" this name would be taken for an unknown option.
  EXPECT_EQ(o.input, "--odd-name.y4m");
}

TEST(HostOptions, HelpNeedsNoFiles) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--help"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
}

struct BadCommand {
  std::vector<const char*> args;
  // A fragment rather than the whole message, so the wording around it may change freely.
  const char* messagePart;
};

class HostBadOptions : public ::testing::TestWithParam<BadCommand> {};

TEST_P(HostBadOptions, AreRefusedNamingTheProblem) {
  HostOptions o;
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, &o, &error));
  EXPECT_NE(error.find(GetParam().messagePart), std::string::npos) << error;
}

// The numeric rows cover trailing letters, an empty value and 4294967296, which is 2^32 and too
// big for 32 bits. A size too long to read as a number counts as a malformed one, whereas 40000
// reads well and fails the range check.
INSTANTIATE_TEST_SUITE_P(
    Table, HostBadOptions,
    ::testing::Values(
        BadCommand{{}, "give the input and the output"},
        BadCommand{{"in.y4m"}, "give the input and the output"},
        BadCommand{{"a", "b", "c"}, "give the input and the output"},
        BadCommand{{"--synthetic", "64x32:5"}, "exactly one argument"},
        BadCommand{{"--synthetic", "64x32:5", "in", "out"}, "exactly one argument"},
        BadCommand{{"--frobnicate", "a", "b"}, "unknown option --frobnicate"},
        BadCommand{{"-x", "a", "b"}, "unknown option -x"},
        BadCommand{{"a", "b", "--mode"}, "--mode needs a value"},
        BadCommand{{"--mode", "two", "a", "b"}, "not an integer"},
        BadCommand{{"--mode", "7abc", "a", "b"}, "not an integer"},
        BadCommand{{"--mode", "4294967296", "a", "b"}, "not an integer"},
        BadCommand{{"--mode=", "a", "b"}, "not an integer"},
        BadCommand{{"--configs", "{heart", "a", "b"}, "not a JSON object"},
        BadCommand{{"--configs", "[1,2]", "a", "b"}, "not a JSON object"},
        BadCommand{{"--property", "novalue", "a", "b"}, "not KEY=VALUE"},
        BadCommand{{"--property", "=1", "a", "b"}, "not KEY=VALUE"},
        BadCommand{{"--clock", "sundial", "a", "b"}, "neither frames nor wall"},
        BadCommand{{"--report=", "a", "b"}, "needs a file name"},
        BadCommand{{"--library=", "a", "b"}, "needs a path"},
        BadCommand{{"--synthetic", "64x32", "o"}, "not WIDTHxHEIGHT:FRAMES"},
        BadCommand{{"--synthetic", "64:5x32", "o"}, "not WIDTHxHEIGHT:FRAMES"},
        BadCommand{{"--synthetic", "x32:5", "o"}, "not WIDTHxHEIGHT:FRAMES"},
        BadCommand{{"--synthetic", "64x32:-5", "o"}, "not WIDTHxHEIGHT:FRAMES"},
        BadCommand{{"--synthetic", "64x32:0", "o"}, "at least one frame"},
        BadCommand{{"--synthetic", "63x32:5", "o"}, "odd"},
        BadCommand{{"--synthetic", "64x40000:5", "o"}, "outside"},
        BadCommand{{"--synthetic", "99999999999x2:5", "o"}, "not WIDTHxHEIGHT:FRAMES"},
        BadCommand{{"", "out"}, "empty file name"}));

}  // namespace
}  // namespace cadeno_host
