/*
 * Tests the y4m header functions, the frame reader and the writer on in-memory streams instead of
 * files on disk. Most pictures are 4x2, whose 4:2:0 frame takes 12 bytes: 8 of luma and 2 for each
 * of two chroma planes. A reader must take the stream header before any frame, and a writer must
 * write it before any frame. Damaged headers and damaged streams are kept in tables that name a
 * fragment of the error each one must give.
 */
#include "host/y4m.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace cadeno_host {
namespace {

// A read-only stream over text, as the reader sees a file or a pipe.
class MemoryFile {
 public:
  // fmemopen reads straight from bytes_ without copying it, so the string must stay unchanged
  // while the stream is open. An empty text uses an empty temporary file, because fmemopen may
  // refuse a size of zero.
  explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {
    file_ = bytes_.empty() ? std::tmpfile() : fmemopen(&bytes_[0], bytes_.size(), "rb");
  }
  // The stream is closed here, before the members are destroyed, so it never outlives the bytes it
  // reads.
  ~MemoryFile() {
    if (file_) std::fclose(file_);
  }
  FILE* get() const { return file_; }

 private:
  std::string bytes_;
  FILE* file_ = nullptr;
};

// The size is the caller's choice and need not match the header, which is how the tests build
// short and overlong frames.
std::string frameOf(size_t size, char fill) { return "FRAME\n" + std::string(size, fill); }

TEST(Y4mHeader, ParsesEveryParameterAndWritesThemBack) {
  Y4mHeader h;
  std::string error;
  const std::string line = "YUV4MPEG2 W640 H360 F30000:1001 It A1:1 C420mpeg2 XYSCSS=420MPEG2";
  ASSERT_TRUE(parseY4mHeader(line, &h, &error)) << error;
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 360);
  EXPECT_EQ(h.rateNum, 30000);
  EXPECT_EQ(h.rateDen, 1001);
  EXPECT_EQ(h.interlace, "t");
  EXPECT_EQ(h.aspect, "1:1");
  EXPECT_EQ(h.colourSpace, "420mpeg2");
  // The parser takes the line without its newline and the formatter adds one. Equality of the
  // whole text also shows that the X parameter, which has no check of its own above, survives the
  // round trip.
  EXPECT_EQ(formatY4mHeader(h), line + "\n");
}

TEST(Y4mHeader, MinimalHeaderMeans420WithUnknownRate) {
  Y4mHeader h;
  std::string error;
  ASSERT_TRUE(parseY4mHeader("YUV4MPEG2 W4 H2", &h, &error)) << error;
  // A rate of 0:0 stands for a header with no F parameter, and the formatter leaves such a field
  // out instead of writing F0:0.
  EXPECT_EQ(h.rateNum, 0);
  EXPECT_EQ(h.rateDen, 0);
  EXPECT_TRUE(h.colourSpace.empty());
  EXPECT_EQ(formatY4mHeader(h), "YUV4MPEG2 W4 H2\n");
}

TEST(Y4mHeader, AcceptsEach420ColourSpace) {
  for (const char* c : {"420", "420jpeg", "420paldv", "420mpeg2"}) {
    Y4mHeader h;
    std::string error;
    EXPECT_TRUE(parseY4mHeader(std::string("YUV4MPEG2 W8 H8 F25:1 C") + c, &h, &error)) << c;
  }
}

struct BadHeader {
  const char* line;
  const char* messagePart;
};

class Y4mBadHeader : public ::testing::TestWithParam<BadHeader> {};

TEST_P(Y4mBadHeader, IsRefusedWithAClearMessage) {
  Y4mHeader h;
  // A marker value: a parser that stored the width before finding a later fault would overwrite
  // the 99.
  h.width = 99;
  std::string error;
  EXPECT_FALSE(parseY4mHeader(GetParam().line, &h, &error));
  EXPECT_NE(error.find(GetParam().messagePart), std::string::npos) << error;
  EXPECT_EQ(h.width, 99) << "a refused header must not change the result";
}

// The range rows use even sizes such as 32770, so the odd-size check cannot be what refuses them.
// 2147483648 is one more than the largest 32-bit int and is reported as a bad number, not as a
// size out of range. A sign, even '+', is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Y4mBadHeader,
    ::testing::Values(
        BadHeader{"", "not a YUV4MPEG2"}, BadHeader{"YUV4MPEG W4 H4", "not a YUV4MPEG2"},
        BadHeader{"YUV4MPEG2W4 H4", "not a YUV4MPEG2"}, BadHeader{"RIFF....", "not a YUV4MPEG2"},
        BadHeader{"YUV4MPEG2 H4", "lacks the width"}, BadHeader{"YUV4MPEG2 W4", "lacks the width"},
        BadHeader{"YUV4MPEG2 W H4", "bad width"}, BadHeader{"YUV4MPEG2 W-4 H4", "bad width"},
        BadHeader{"YUV4MPEG2 W4x H4", "bad width"}, BadHeader{"YUV4MPEG2 W+4 H4", "bad width"},
        BadHeader{"YUV4MPEG2 W99999999999 H4", "bad width"},
        BadHeader{"YUV4MPEG2 W4 H2147483648", "bad height"},
        BadHeader{"YUV4MPEG2 W0 H4", "outside"}, BadHeader{"YUV4MPEG2 W4 H0", "outside"},
        BadHeader{"YUV4MPEG2 W32770 H4", "outside"}, BadHeader{"YUV4MPEG2 W5 H4", "odd"},
        BadHeader{"YUV4MPEG2 W4 H3", "odd"}, BadHeader{"YUV4MPEG2 W4 H4 F30", "frame rate"},
        BadHeader{"YUV4MPEG2 W4 H4 F30:0", "frame rate"},
        BadHeader{"YUV4MPEG2 W4 H4 F:1", "frame rate"}, BadHeader{"YUV4MPEG2 W4 H4 Ix", "interlacing"},
        BadHeader{"YUV4MPEG2 W4 H4 A1", "pixel aspect"}, BadHeader{"YUV4MPEG2 W4 H4 C444", "C444"},
        BadHeader{"YUV4MPEG2 W4 H4 C422", "not supported"},
        BadHeader{"YUV4MPEG2 W4 H4 Cmono", "not supported"},
        BadHeader{"YUV4MPEG2 W4 H4 C420p10", "not supported"},
        BadHeader{"YUV4MPEG2 W4 H4 C", "empty colour space"},
        BadHeader{"YUV4MPEG2 W4 H4 Q1", "unknown parameter"}));

TEST(Y4mFrameSize, IsComputedIn64Bits) {
  EXPECT_EQ(frameBytes(4, 2), 8u + 2u * 2u);
  // The result is 1610612736, but the product before halving is 3221225472, which no longer fits a
  // signed 32-bit int.
  EXPECT_EQ(frameBytes(32768, 32768), 32768ull * 32768ull * 3 / 2);
  EXPECT_EQ(frameBytes(0, 4), 0u);
}

TEST(Y4mReader, ReadsFramesUntilTheCleanEnd) {
  // The second FRAME line carries a parameter, which the reader must step over without losing the
  // start of the picture.
  MemoryFile f("YUV4MPEG2 W4 H2 F30:1\n" + frameOf(12, 'a') + "FRAME Ixyz\n" + std::string(12, 'b'));
  Y4mReader reader(f.get());
  std::string error;
  ASSERT_TRUE(reader.readHeader(&error)) << error;
  EXPECT_EQ(reader.frameSize(), 12u);
  std::vector<uint8_t> data(12);
  ASSERT_EQ(reader.readFrame(data.data(), &error), Y4mRead::kFrame) << error;
  // The last byte of the first frame and the first byte of the second together show that the
  // reader stops and starts at the exact boundary.
  EXPECT_EQ(data[11], 'a');
  ASSERT_EQ(reader.readFrame(data.data(), &error), Y4mRead::kFrame) << error;
  EXPECT_EQ(data[0], 'b');
  // The stream ends where a FRAME line could begin, so this is a normal end and leaves the count
  // at 2.
  EXPECT_EQ(reader.readFrame(data.data(), &error), Y4mRead::kEnd);
  EXPECT_EQ(reader.framesRead(), 2);
}

// The two halves of readFrame, for a caller that allocates its frame only when one comes: the FRAME
// line alone, then the picture; a huge header costs nothing until a frame arrives.
TEST(Y4mReader, FrameLineAndPictureReadApart) {
  MemoryFile f("YUV4MPEG2 W4 H2\n" + frameOf(12, 'c') + "FRAME\n" + std::string(5, 'd'));
  Y4mReader reader(f.get());
  std::string error;
  ASSERT_TRUE(reader.readHeader(&error)) << error;
  std::vector<uint8_t> data(12);
  ASSERT_EQ(reader.readFrameHeader(&error), Y4mRead::kFrame) << error;
  ASSERT_EQ(reader.readFrameData(data.data(), &error), Y4mRead::kFrame) << error;
  EXPECT_EQ(data[0], 'c');
  ASSERT_EQ(reader.readFrameHeader(&error), Y4mRead::kFrame) << error;
  // The FRAME line was accepted, so running out after 5 bytes is an error and not an end. Frames
  // are numbered from 0 in messages, and the count below stays at 1 because only complete pictures
  // are counted.
  EXPECT_EQ(reader.readFrameData(data.data(), &error), Y4mRead::kError);
  EXPECT_NE(error.find("truncated frame 1: 5 of 12 bytes"), std::string::npos) << error;
  EXPECT_EQ(reader.framesRead(), 1);

  // Such a frame would take 1610612736 bytes, yet the stream is only a header, so the test never
  // needs a buffer for it.
  MemoryFile huge("YUV4MPEG2 W32768 H32768\n");
  Y4mReader hugeReader(huge.get());
  ASSERT_TRUE(hugeReader.readHeader(&error)) << error;
  EXPECT_EQ(hugeReader.frameSize(), 32768ull * 32768 * 3 / 2);
  EXPECT_EQ(hugeReader.readFrameHeader(&error), Y4mRead::kEnd);
}

struct BadStream {
  const char* name;
  // A std::string, since many rows are joined from pieces at run time.
  std::string bytes;
  const char* messagePart;
};

class Y4mBadStream : public ::testing::TestWithParam<BadStream> {};

// The stream opens well (header of a 4x2 picture) and then goes wrong: each case must end in an error,
// never a frame and never a silent end.
TEST_P(Y4mBadStream, EndsInAnError) {
  MemoryFile f(GetParam().bytes);
  Y4mReader reader(f.get());
  std::string error;
  std::vector<uint8_t> data(12);
  // A row may already fail in the stream header; the loop is then skipped and the message is
  // checked directly.
  bool failed = !reader.readHeader(&error);
  // At most one good frame comes before the damage in these rows, so four reads are ample, and the
  // limit keeps a reader that never fails from looping on.
  for (int i = 0; i < 4 && !failed; ++i) {
    const Y4mRead r = reader.readFrame(data.data(), &error);
    ASSERT_NE(r, Y4mRead::kEnd) << "the damage went unnoticed";
    failed = r == Y4mRead::kError;
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(error.find(GetParam().messagePart), std::string::npos) << error;
}

// Its 4x2 size must agree with the 12-byte buffer in the test above.
const std::string kGoodHeader = "YUV4MPEG2 W4 H2 F30:1\n";

// In the wrong-size row the reader takes 12 of the 16 bytes as the picture and then meets "aaaa"
// where a FRAME line should be. The function at the end supplies the test names, so each name must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Y4mBadStream,
    ::testing::Values(
        BadStream{"Empty", "", "empty input"},
        BadStream{"HeaderWithoutLineEnd", "YUV4MPEG2 W4 H2", "truncated y4m stream header"},
        BadStream{"EndlessHeader", "YUV4MPEG2 W4 H2 X" + std::string(5000, 'x'), "longer than"},
        BadStream{"TruncatedFrameData", kGoodHeader + frameOf(12, 'a') + frameOf(5, 'b'),
                  "truncated frame 1: 5 of 12 bytes"},
        BadStream{"FrameHeaderOnly", kGoodHeader + "FRAME\n", "truncated frame 0: 0 of 12"},
        BadStream{"TruncatedFrameHeader", kGoodHeader + "FRA", "truncated frame 0 header"},
        BadStream{"WrongFrameTag", kGoodHeader + "FRAMES\n" + std::string(12, 'a'),
                  "expected a FRAME header"},
        BadStream{"TrailingGarbage", kGoodHeader + frameOf(12, 'a') + "junk\n",
                  "frame 1: expected a FRAME header"},
        BadStream{"EndlessFrameHeader", kGoodHeader + "FRAME " + std::string(5000, 'x'),
                  "longer than"},
        BadStream{"FrameOfTheWrongSize", kGoodHeader + frameOf(16, 'a') + "\n",
                  "expected a FRAME header"}),
    [](const ::testing::TestParamInfo<BadStream>& info) { return std::string(info.param.name); });

TEST(Y4mWriter, WritesWhatTheReaderReads) {
  char* buffer = nullptr;
  size_t size = 0;
  // The stream updates buffer and size when it is flushed or closed, and the caller has to free
  // the buffer.
  FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  Y4mWriter writer(out);
  std::string error;
  const Y4mHeader h = makeY4mHeader(4, 2, 30, 1);
  std::vector<uint8_t> frame(12);
  // Different values in every byte, at most 77, so that a shifted or swapped plane would show in
  // the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(writer.writeHeader(h, &error)) << error;
  ASSERT_TRUE(writer.writeFrame(frame.data(), &error)) << error;
  ASSERT_TRUE(writer.finish(&error)) << error;
  // Closing comes before the read of buffer and size, which are final only from here on. The bytes
  // are then copied so the buffer can be freed at once.
  std::fclose(out);
  const std::string bytes(buffer, size);
  std::free(buffer);
  // Besides size and rate, makeY4mHeader fills in progressive, square pixels and 420jpeg.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n') + 1), "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n");

  MemoryFile in(bytes);
  Y4mReader reader(in.get());
  ASSERT_TRUE(reader.readHeader(&error)) << error;
  std::vector<uint8_t> back(12);
  ASSERT_EQ(reader.readFrame(back.data(), &error), Y4mRead::kFrame) << error;
  EXPECT_EQ(back, frame);
  EXPECT_EQ(reader.readFrame(back.data(), &error), Y4mRead::kEnd);
}

TEST(Y4mWriter, RefusesAFrameBeforeTheHeaderAndAnOddSize) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Y4mWriter writer(out);
  std::string error;
  uint8_t frame[12] = {};
  // No header has been written yet, so the frame has no size to go by.
  EXPECT_FALSE(writer.writeFrame(frame, &error));
  EXPECT_FALSE(writer.writeHeader(makeY4mHeader(5, 2, 30, 1), &error));
  EXPECT_NE(error.find("odd"), std::string::npos) << error;
  std::fclose(out);
}

TEST(Y4mWriter, ReportsAWriteError) {
  // On Linux this device accepts an open but fails every write for lack of space.
  FILE* out = std::fopen("/dev/full", "wb");
  if (out == nullptr) GTEST_SKIP() << "no /dev/full";
  Y4mWriter writer(out);
  std::string error;
  std::vector<uint8_t> frame(12);
  // These few bytes fit in the stdio buffer, so the failure may show only when finish() is called.
  // The chain stops at the first failing step, which leaves that step's message in error.
  bool ok = writer.writeHeader(makeY4mHeader(4, 2, 30, 1), &error) &&
            writer.writeFrame(frame.data(), &error) && writer.finish(&error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("write error"), std::string::npos) << error;
  std::fclose(out);
}

}  // namespace
}  // namespace cadeno_host
