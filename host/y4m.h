// YUV4MPEG2 (.y4m) reading and writing for the stand-in host: 8-bit 4:2:0 only, in the layout that
// host frames use (Y plane, then U and V planes of (width/2) x (height/2) each).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cadeno_host {

// Longest stream or frame header line accepted; real headers are well under 100 bytes, the bound only
// keeps a stream without a line end from being read into memory whole.
constexpr size_t kY4mMaxHeaderBytes = 4096;
// Largest width or height a host frame may have.
constexpr int32_t kMaxFrameSide = 32768;

struct Y4mHeader {
  int32_t width = 0;
  int32_t height = 0;
  // Frame rate as a fraction; 0:0 when the stream gives none (it is then taken as 30:1 for timing).
  int32_t rateNum = 0;
  int32_t rateDen = 0;
  // The remaining parameters as they stood (without their tag letter), written back unchanged.
  std::string interlace;    // "I", empty when absent
  std::string aspect;       // "A", empty when absent
  std::string colourSpace;  // "C", empty when absent (which means 4:2:0)
  std::vector<std::string> extensions;  // "X" parameters, tag included
};

// Bytes of one frame in the host layout: width x height luma plus two (width/2) x (height/2) chroma
// planes, in 64-bit arithmetic.
uint64_t frameBytes(int32_t width, int32_t height);

// Checks that a picture of this size fits the host's frame layout: even, 2 to kMaxFrameSide per side.
bool checkFrameSize(int32_t width, int32_t height, std::string* error);

// Parses one stream header line (without its line end). On failure returns false with a message.
bool parseY4mHeader(const std::string& line, Y4mHeader* header, std::string* error);

// The stream header line for header, line end included.
std::string formatY4mHeader(const Y4mHeader& header);

// The header of a generated stream: progressive, square pixels, 4:2:0.
Y4mHeader makeY4mHeader(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen);

enum class Y4mRead { kFrame, kEnd, kError };

class Y4mReader {
 public:
  explicit Y4mReader(FILE* in) : in_(in) {}

  // Reads and checks the stream header. Must succeed before readFrame.
  bool readHeader(std::string* error);
  const Y4mHeader& header() const { return header_; }
  uint64_t frameSize() const { return frameSize_; }

  // Reads the next frame into data (frameSize() bytes). kEnd at a clean end of the stream (no byte of
  // a further frame); kError with a message for a malformed or truncated frame or a read error.
  Y4mRead readFrame(uint8_t* data, std::string* error);
  // The two halves of readFrame, for a caller that allocates the frame only once one has come: the
  // FRAME line (kFrame, kEnd or kError as above), then its frameSize() bytes (kFrame or kError).
  Y4mRead readFrameHeader(std::string* error);
  Y4mRead readFrameData(uint8_t* data, std::string* error);
  int64_t framesRead() const { return framesRead_; }

 private:
  // Reads one line of at most kY4mMaxHeaderBytes bytes. Returns 1 with a line, 0 at end of input before
  // any byte, -1 when the input ends inside the line or the line is too long (error set).
  int readLine(std::string* line, const char* what, std::string* error);

  FILE* in_;
  Y4mHeader header_;
  uint64_t frameSize_ = 0;
  int64_t framesRead_ = 0;
};

class Y4mWriter {
 public:
  explicit Y4mWriter(FILE* out) : out_(out) {}
  bool writeHeader(const Y4mHeader& header, std::string* error);
  bool writeFrame(const uint8_t* data, std::string* error);
  bool finish(std::string* error);

 private:
  bool put(const void* data, size_t size, std::string* error);

  FILE* out_;
  uint64_t frameSize_ = 0;
  bool headerWritten_ = false;
};

}  // namespace cadeno_host
